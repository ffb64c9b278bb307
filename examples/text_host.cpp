// text_host: prints the text of a fields file as UTF-8, a newline per
// paragraph break, as `fieldsdump FILE` does. With --resume it stops at
// every paragraph break and goes on from the save record on a fresh
// instance, as a host that interleaves documents would.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "fieldsfilter.hpp"

namespace ff = fieldsfilter;

int main(int argc, char** argv) {
    const bool resume = argc == 3 && std::strcmp(argv[2], "--resume") == 0;
    if (argc != 2 && !resume) {
        std::fputs("usage: text_host FILE [--resume]\n", stderr);
        return 2;
    }
    try {
        const ff::Library library = ff::Library::Linked();  // or ff::Library::Load(path)
        ff::FileStream file(ff::Utf8Path(argv[1]));
        std::string text;
        ff::Utf8Writer utf8;
        ff::Lambdas on;
        on.character = [&](char16_t unit) { utf8.Put(unit, text); };
        on.paragraph = [&] {
            utf8.Flush(text);
            text += '\n';
            return resume ? FF_STOP : 0u;  // FF_STOP suspends the read here
        };
        on.fieldBegin = [&](const ff::Field&) { utf8.Flush(text); };
        on.fieldEnd = [&](uint32_t) { utf8.Flush(text); };
        ff::Instance instance(library);
        instance.Open(file, on);
        while (instance.Read() == ff::ReadStatus::kSuspended) {
            const ff::SaveRecord saved = instance.Suspend();
            instance = ff::Instance(library);  // a fresh instance, its routines registered
            instance.Resume(file, on, saved);  // the same stream: open, VwSetData, VwStreamSeek
        }
        utf8.Flush(text);
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "text_host: %s\n", e.what());
        return 1;
    }
}
