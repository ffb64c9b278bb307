// text_host IN OUT [--resume]: writes the text of the fields file IN to
// OUT as UTF-8, a newline per paragraph break, as `fieldsdump IN` prints
// it. With --resume it stops at every paragraph break and goes on from
// the save record on a fresh instance, as a host that interleaves
// documents would.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fieldsfilter.hpp"

namespace ff = fieldsfilter;

int main(int argc, char** argv) {
    const bool resume = argc == 4 && std::strcmp(argv[3], "--resume") == 0;
    if (argc != 3 && !resume) return std::fputs("usage: text_host IN OUT [--resume]\n", stderr), 2;
    try {
        const ff::Library library = ff::Library::Linked();  // or ff::Library::Load(path)
        ff::FileStream in(ff::Utf8Path(argv[1]));
        std::string text;
        ff::Utf8Writer utf8;
        ff::Lambdas on;
        on.character = [&](char16_t unit) { utf8.Put(unit, text); };
        on.paragraph = [&] { utf8.Flush(text), text += '\n'; return resume ? FF_STOP : 0u; };
        on.fieldBegin = [&](const ff::Field&) { utf8.Flush(text); };
        on.fieldEnd = [&](uint32_t) { utf8.Flush(text); };
        ff::Instance instance(library);
        instance.Open(in, on);
        while (instance.Read() == ff::ReadStatus::kSuspended) {  // a paragraph answered FF_STOP
            const ff::SaveRecord saved = instance.Suspend();
            instance = ff::Instance(library);  // a fresh instance, its routines registered
            instance.Resume(in, on, saved);    // the same stream: open, VwSetData, VwStreamSeek
        }
        utf8.Flush(text);
        std::ofstream out(ff::Utf8Path(argv[2]), std::ios::binary);
        return out.write(text.data(), static_cast<std::streamsize>(text.size())) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "text_host: %s\n", e.what());
        return 1;
    }
}
