// events: one line per call. A character shows its code unit and, when it
// is printable, its glyph; a surrogate pair's glyph stands on its second
// unit.
#include "event_lines.h"
#include "fieldsfilter.hpp"
#include "writer.h"

namespace fieldsfilter::output {

namespace {

// Each event goes straight to the buffer, so the only state between calls is high_, a high
// surrogate waiting for its low half. It lasts from one OnText to the next, so a pair split across
// two calls still joins; the other events clear it, so halves on either side of them do not.
class EventsWriter final : public Writer {
public:
    explicit EventsWriter(OutBuffer& out) : out_(out) {}
    void OnText(std::u16string_view units) override {
        for (const char16_t unit : units) Char(unit);
    }
    void OnParagraph(uint32_t answer) override { Line("para answer=", answer); }
    void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) override {
        high_ = 0;
        out_.PutInPlace<events::kFieldBeginHeadMax>(
            [&](char* at) { return events::FieldBeginHead(at, seq, id97, id49); });
        // A name has no bound known here, so it is appended rather than written in place. An id
        // without one gives a bare ?, distinct from a quoted name.
        if (const char* name = PropertyName(id97)) {
            out_ += '"';
            out_ += name;
            out_ += '"';
        } else {
            out_ += '?';
        }
        out_ += '\n';
    }
    void OnFieldEnd(uint32_t seq) override { Line("field-end seq=", seq); }
    void OnEnd(uint32_t answer) override { Line("end answer=", answer); }
    // No line is held back for the end; a failed drain shows in the buffer's Flush.
    bool Finish(std::string&) override { return true; }

private:
    // The longest head passed to Line, "field-end seq=", has 14 characters.
    static constexpr size_t kLongestHead = 16;

    void Char(char16_t unit) {
        uint32_t glyph = unit;
        // For D83D then DE00, the first line has no glyph and the second shows U+1F600. high_ must
        // be read here before the next line replaces it.
        if (Utf8Writer::IsLow(unit) && high_ != 0) glyph = Utf8Writer::Join(high_, unit);
        high_ = Utf8Writer::IsHigh(unit) ? unit : 0;
        if (!Printable(glyph)) glyph = 0;
        out_.PutInPlace<events::kCharLineMax>([&](char* at) { return events::CharLine(at, unit, glyph); });
    }

    static bool Printable(uint32_t c) {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;  // controls
        if (Utf8Writer::IsSurrogate(c)) return false;             // unpaired halves
        return c != 0xFFFE && c != 0xFFFF;
    }
    template <size_t n>
    void Line(const char (&head)[n], uint32_t value) {
        // n counts the literal's closing zero, hence n - 1.
        static_assert(n - 1 <= kLongestHead, "the line is written in place");
        high_ = 0;
        out_.PutInPlace<kLongestHead + events::kNumberMax>(
            [&](char* at) { return events::NumberLine(at, std::string_view(head, n - 1), value); });
    }
    char16_t high_ = 0;
    OutBuffer& out_;
};

}  // namespace

std::unique_ptr<Writer> MakeEventsWriter(OutBuffer& out) { return std::make_unique<EventsWriter>(out); }

}  // namespace fieldsfilter::output
