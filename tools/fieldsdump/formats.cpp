/*
 * Turns content calls into output bytes as plain text, event lines or JSON, with MakeSink choosing
 * the sink. The two sinks defined here write into an OutBuffer held by reference, which must
 * outlive them and which hands its bytes to a drain function. Both remember a high surrogate
 * between OnText calls, and the other content calls end that wait. Their Finish does not flush, so
 * the buffer's owner must call Flush at the end, which also tells whether a drain failed.
 */
#include "formats.h"

#include <algorithm>
#include <utility>

#include "event_lines.h"
#include "fieldsfilter_properties.h"
#include "json_sink.h"

namespace fieldsdump {

// A capacity of zero is raised to one, since Append could never make progress without room.
OutBuffer::OutBuffer(Drain drain, size_t capacity)
    : drain_(std::move(drain)), data_(new char[capacity == 0 ? 1 : capacity]),
      capacity_(capacity == 0 ? 1 : capacity) {}

// The buffer is drained only when more bytes need room. With capacity 4, "abcdef" drains "abcd"
// and leaves "ef" waiting, so a drain may get a character cut in two.
void OutBuffer::Append(std::string_view s) {
    while (!s.empty()) {
        if (used_ == capacity_) Empty();
        const size_t n = std::min(s.size(), capacity_ - used_);
        std::copy_n(s.data(), n, data_.get() + used_);
        used_ += n;
        s.remove_prefix(n);
    }
}

void OutBuffer::Empty() {
    // After one failure the drain is not called again and later bytes are dropped. The count is
    // still reset, or Append would loop forever on a full buffer.
    if (used_ != 0 && !failed_ && !drain_(std::string_view(data_.get(), used_))) failed_ = true;
    used_ = 0;
}

bool OutBuffer::Flush() {
    Empty();
    return !failed_;
}

namespace {

// The property name of a field, by its id97; null when the table has none.
const char* NameOf(uint32_t id97) {
    // A row with an empty name counts as having none.
    const FfProperty* row = ff_property_by_id97(id97);
    return row != nullptr && row->name[0] != '\0' ? row->name : nullptr;
}

// text: the characters, a newline per paragraph break.
class TextSink final : public ContentSink {
public:
    explicit TextSink(OutBuffer& out) : out_(out) {}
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
        // Flushing comes before the newline so that a waiting half cannot land after the break or
        // pair with a unit beyond it.
        utf8_.Flush(out_);
        out_ += '\n';
    }
    void OnFieldBegin(uint32_t, uint32_t, uint32_t) override { utf8_.Flush(out_); }
    void OnFieldEnd(uint32_t) override { utf8_.Flush(out_); }
    void OnEnd(uint32_t) override { utf8_.Flush(out_); }
    bool Finish(std::string&) override { return true; }

private:
    [[gnu::noinline]] void Wide(uint16_t unit) { utf8_.Put(unit, out_); }

    // Lives across OnText calls, so a pair split between two calls still becomes one character.
    Utf8Writer utf8_;
    OutBuffer& out_;
};

// events: one line per call. A character shows its code unit and, when it
// is printable, its glyph; a surrogate pair's glyph stands on its second
// unit.
class EventsSink final : public ContentSink {
public:
    explicit EventsSink(OutBuffer& out) : out_(out) {}
    void OnText(std::u16string_view units) override {
        for (const char16_t unit : units) Char(unit);
    }
    void OnParagraph(uint32_t answer) override { Line("para answer=", answer); }
    void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) override {
        high_ = 0;
        out_.PutInPlace<events::kFieldBeginHeadMax>(
            [&](char* at) { return events::FieldBeginHead(at, seq, id97, id49); });
        // A known name stands in quotes and an unknown one is a bare question mark, so the two
        // cannot be confused.
        if (const char* name = NameOf(id97)) {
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
    bool Finish(std::string&) override { return true; }

private:
    // The longest head in use, "field-end seq=", has 14 characters.
    static constexpr size_t kLongestHead = 16;

    void Char(uint16_t unit) {
        uint32_t glyph = unit;
        // Units D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The line for D83D is
        // already out by then, without a glyph.
        if (Utf8Writer::IsLow(unit) && high_ != 0)
            glyph = 0x10000 + ((high_ - 0xD800u) << 10) + (unit - 0xDC00u);
        // Updated only after the glyph is worked out. A low half clears it, so one high half never
        // serves two pairs, and a second high half replaces the first.
        high_ = Utf8Writer::IsHigh(unit) ? unit : 0;
        if (!Printable(glyph)) glyph = 0;
        out_.PutInPlace<events::kCharLineMax>([&](char* at) { return events::CharLine(at, unit, glyph); });
    }

    static bool Printable(uint32_t c) {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;  // controls
        if (c >= 0xD800 && c <= 0xDFFF) return false;             // unpaired halves
        return c != 0xFFFE && c != 0xFFFF;
    }
    template <size_t n>
    void Line(const char (&head)[n], uint32_t value) {
        // n counts the literal's final null, hence n - 1 for the characters written.
        static_assert(n - 1 <= kLongestHead, "the line is written in place");
        high_ = 0;
        out_.PutInPlace<kLongestHead + events::kNumberMax>(
            [&](char* at) { return events::NumberLine(at, std::string_view(head, n - 1), value); });
    }
    // Zero means that no high half is waiting; it cannot be mistaken for one, as those start at
    // D800.
    uint16_t high_ = 0;
    OutBuffer& out_;
};

}  // namespace

// Text is the fallback after the switch, so a value outside the enumeration gets it too. Extension
// falls back the same way, and the two must stay in step.
std::unique_ptr<ContentSink> MakeSink(Format format, OutBuffer& out) {
    switch (format) {
        case Format::kEvents: return std::make_unique<EventsSink>(out);
        case Format::kJson: return MakeJsonSink(out);
        case Format::kText: break;
    }
    return std::make_unique<TextSink>(out);
}

// The result is a string literal without the dot, so nobody has to free it.
const char* Extension(Format format) {
    switch (format) {
        case Format::kEvents: return "events";
        case Format::kJson: return "json";
        case Format::kText: break;
    }
    return "txt";
}

}  // namespace fieldsdump
