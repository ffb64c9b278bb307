// text: the characters as UTF-8, a newline per paragraph break.
#include "copy_plain.h"
#include "writer.h"

namespace fieldsfilter::output {

namespace {

class TextWriter final : public Writer {
public:
    explicit TextWriter(OutBuffer& out) : out_(out) {}
    void OnText(std::u16string_view units) override {
        const char16_t* u = units.data();
        const char16_t* const end = u + units.size();
        const AsciiUnits ascii;
        while (u != end) {
            // Most text is ASCII: a byte each, straight into the buffer;
            // the rest of the BMP in place too; pairs and lone halves
            // through the writer.
            if (utf8_.pending() || Utf8Writer::IsSurrogate(*u)) Wide(*u++);
            else if (ascii(*u)) CopyPlain(u, end, out_, ascii);
            else out_.PutInPlace<3>([c = *u++](char* at) { return PutUtf8(at, c); });
        }
    }
    void OnParagraph(uint32_t) override {
        utf8_.Flush(out_);
        out_ += '\n';
    }
    void OnFieldBegin(uint32_t, uint32_t, uint32_t) override { utf8_.Flush(out_); }
    void OnFieldEnd(uint32_t) override { utf8_.Flush(out_); }
    void OnEnd(uint32_t) override { utf8_.Flush(out_); }
    bool Finish(std::string&) override { return true; }

private:
    [[gnu::noinline]] void Wide(char16_t unit) { utf8_.Put(unit, out_); }

    Utf8Writer utf8_;
    OutBuffer& out_;
};

}  // namespace

std::unique_ptr<Writer> MakeTextWriter(OutBuffer& out) { return std::make_unique<TextWriter>(out); }

}  // namespace fieldsfilter::output
