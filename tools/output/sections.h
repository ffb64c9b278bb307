// A document's events split into fields and paragraphs, the rule written
// once for every host that wants them (the json writer, the Python
// package's Document.fields and Document.body):
// - a field runs from its begin to its end, to the next begin (fields do
//   not nest) or to the end of the document; an end with no field open
//   closes nothing;
// - inside a field, a paragraph break is a "\n" of its text;
// - outside fields, text collects in a paragraph until a paragraph break
//   or the end; text on either side of a field stays one paragraph, and a
//   paragraph with no text is not one;
// - UTF-16 goes out as UTF-8, a lone surrogate as U+FFFD; every event but
//   text ends a surrogate pair still waiting for its second half.
//
// Sections<D> keeps the state and calls the hooks of D (CRTP: no virtual
// call, the hooks inline into the event loop):
//   D::Plain(unit)           static: whether `unit` can go in by a run
//                            (as one byte, never a surrogate); default: none
//   FieldRun(u, end)         copies the plain units from `u` on (at least
//                            one) as the open field's text, moving `u`;
//                            `u` is a `const char16_t*`, or a `const
//                            char*` when D's user calls Ascii
//   ParagraphRun(u, end)     the same into the open paragraph
//   FieldBytes()             where the field's UTF-8 bytes go: an object
//                            (or reference) with `+= char`
//   ParagraphBytes()         the same for the paragraph's
//   FieldOpened(seq, id97, id49), FieldClosed()
//   ParagraphOpened(), ParagraphClosed()
// D need not declare the runs when it does not declare Plain.
#pragma once

#include <cstdint>
#include <string_view>

#include "fieldsfilter.hpp"

namespace fieldsfilter::output {

template <class D>
class Sections {
public:
    void Text(std::u16string_view units) { Units(units.data(), units.data() + units.size()); }
    // Units below U+0080, a byte each (Writer::OnAscii): the same as Text
    // of them. D's runs then take `const char*` too.
    void Ascii(std::string_view units) { Units(units.data(), units.data() + units.size()); }
    void Break() {
        if (open_) {
            auto&& bytes = self().FieldBytes();
            utf8_.Flush(bytes);
            bytes += '\n';
        } else {
            EndParagraph();
        }
    }
    void FieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) {
        if (open_) CloseField();
        else FlushParagraph();
        open_ = true;
        seq_ = seq, id97_ = id97, id49_ = id49;
        self().FieldOpened(seq, id97, id49);
    }
    void FieldEnd() {
        if (open_) CloseField();
        else FlushParagraph();
    }
    void End() {
        if (open_) CloseField();
        EndParagraph();
    }

    bool fieldOpen() const { return open_; }
    bool inParagraph() const { return inParagraph_; }
    // The open field's numbers (the last field's once it closed).
    uint32_t seq() const { return seq_; }
    uint32_t id97() const { return id97_; }
    uint32_t id49() const { return id49_; }

    // No unit goes in by a run unless D says which do.
    static constexpr bool Plain(char16_t) { return false; }
    template <class C>
    void FieldRun(const C*& u, const C*) { Unit(Wide(*u++)); }
    template <class C>
    void ParagraphRun(const C*& u, const C*) { Unit(Wide(*u++)); }

private:
    D& self() { return static_cast<D&>(*this); }

    static char16_t Wide(char16_t unit) { return unit; }
    static char16_t Wide(char byte) { return static_cast<unsigned char>(byte); }

    template <class C>
    void Units(const C* u, const C* const end) {
        while (u != end) {
            if (utf8_.pending() || !D::Plain(Wide(*u))) {
                Unit(Wide(*u++));
            } else if (open_) {
                self().FieldRun(u, end);
            } else {
                OpenParagraph();
                self().ParagraphRun(u, end);
            }
        }
    }

    // The bytes outside fields: the first of a paragraph opens it.
    struct ParagraphSink {
        Sections& s;
        ParagraphSink& operator+=(char c) {
            s.OpenParagraph();
            s.self().ParagraphBytes() += c;
            return *this;
        }
    };

    // Any unit not taken by a run, or one after a high surrogate: out of
    // line, so that the run loop stays small.
    [[gnu::noinline]] void Unit(char16_t unit) {
        if (open_) {
            auto&& bytes = self().FieldBytes();
            utf8_.Put(unit, bytes);
        } else {
            ParagraphSink bytes{*this};
            utf8_.Put(unit, bytes);
        }
    }
    void OpenParagraph() {
        if (inParagraph_) return;
        inParagraph_ = true;
        self().ParagraphOpened();
    }
    // A high surrogate still waiting, outside fields, as U+FFFD.
    void FlushParagraph() {
        ParagraphSink bytes{*this};
        utf8_.Flush(bytes);
    }
    void EndParagraph() {
        FlushParagraph();
        if (!inParagraph_) return;
        inParagraph_ = false;
        self().ParagraphClosed();
    }
    void CloseField() {
        auto&& bytes = self().FieldBytes();
        utf8_.Flush(bytes);
        open_ = false;
        self().FieldClosed();
    }

    Utf8Writer utf8_;
    bool open_ = false;
    bool inParagraph_ = false;
    uint32_t seq_ = 0, id97_ = 0, id49_ = 0;
};

}  // namespace fieldsfilter::output
