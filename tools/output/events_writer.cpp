// events: one line per call. A character shows its code unit and, when it
// is printable, its glyph; a surrogate pair's glyph stands on its second
// unit.
#include <optional>
#include <string_view>

#include "event_lines.h"
#include "fieldsfilter.hpp"
#include "writer.h"

namespace fieldsfilter::output {

namespace events {

namespace {

constexpr size_t kLongestHead = 16;

template <size_t n>
void Line(OutBuffer& out, const char (&head)[n], uint32_t value) {
    // n counts the literal's closing NUL, so the text is n - 1 characters: 14 for "field-end
    // seq=", the longest head here. A longer head than the limit stops the build instead of
    // overrunning the reserved bytes.
    static_assert(n - 1 <= kLongestHead, "the line is written in place");
    out.PutInPlace<kLongestHead + kNumberMax>(
        [&](char* at) { return NumberLine(at, std::string_view(head, n - 1), value); });
}

}  // namespace

void WriteChar(OutBuffer& out, uint16_t unit, uint32_t glyph) {
    out.PutInPlace<kCharLineMax>([&](char* at) { return CharLine(at, unit, glyph); });
}

void WriteParagraph(OutBuffer& out, uint32_t answer) { Line(out, "para answer=", answer); }

void WriteFieldBegin(OutBuffer& out, uint32_t seq, uint32_t id97, uint32_t id49, std::optional<std::string_view> name) {
    // Only the head has a known greatest length, so only it is written in place; the name is
    // appended.
    out.PutInPlace<kFieldBeginHeadMax>([&](char* at) { return FieldBeginHead(at, seq, id97, id49); });
    if (name) {
        out += '"';
        out += *name;
        out += '"';
    } else {
        out += '?';
    }
    out += '\n';
}

void WriteFieldEnd(OutBuffer& out, uint32_t seq) { Line(out, "field-end seq=", seq); }

void WriteEnd(OutBuffer& out, uint32_t answer) { Line(out, "end answer=", answer); }

}  // namespace events

namespace {

class EventsWriter final : public Writer {
public:
    explicit EventsWriter(OutBuffer& out) : out_(out) {}
    void OnText(std::u16string_view units) override {
        for (const char16_t unit : units) Char(unit);
    }
    void OnParagraph(uint32_t answer) override {
        // No pair spans an event: D83D, a paragraph, then DE00 gives two lone halves, neither with
        // a glyph.
        high_ = 0;
        events::WriteParagraph(out_, answer);
    }
    void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) override {
        high_ = 0;
        const char* name = PropertyName(id97);
        events::WriteFieldBegin(out_, seq, id97, id49,
                                name != nullptr ? std::optional<std::string_view>(name) : std::nullopt);
    }
    void OnFieldEnd(uint32_t seq) override {
        high_ = 0;
        events::WriteFieldEnd(out_, seq);
    }
    void OnEnd(uint32_t answer) override {
        high_ = 0;
        events::WriteEnd(out_, answer);
    }
    // Each line went to the buffer with its event, so nothing waits here that could fail.
    bool Finish(std::string&) override { return true; }

private:
    // Writes one line per unit, with glyph 0 for none. For D83D DE00 the first line has glyph 0
    // and leaves D83D in high_; the second joins the two to U+1F600 and shows that glyph beside
    // unit DE00.
    void Char(char16_t unit) {
        uint32_t glyph = unit;
        if (Utf8Writer::IsLow(unit) && high_ != 0) glyph = Utf8Writer::Join(high_, unit);
        // Set after the join, which needs the old value. A second high surrogate replaces the
        // first, and any other unit clears it.
        high_ = Utf8Writer::IsHigh(unit) ? unit : 0;
        if (!Printable(glyph)) glyph = 0;
        events::WriteChar(out_, unit, glyph);
    }

    static bool Printable(uint32_t c) {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;  // controls
        if (Utf8Writer::IsSurrogate(c)) return false;             // unpaired halves
        return c != 0xFFFE && c != 0xFFFF;
    }
    char16_t high_ = 0;
    OutBuffer& out_;
};

}  // namespace

std::unique_ptr<Writer> MakeEventsWriter(OutBuffer& out) { return std::make_unique<EventsWriter>(out); }

}  // namespace fieldsfilter::output
