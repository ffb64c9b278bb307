// Fuzz target: the output writers of tools/output (text, events, json)
// over a live read of the filter through the C++ API, all three fed by
// WriterHandler at once.
//
// Input: three header bytes, then the fields file (cut at kMaxDoc bytes).
//   0  the output buffers' size: 0 the default, else that many bytes
//   1  bits 0-2: a stop after every N-th paragraph break (0: none), the
//      read then resumed through the save record; bit 3: on a fresh
//      instance; bits 4-7: option 112, the filter's buffer in KB (0 or
//      above 8: the default)
//   2  bits 0-6: the runs of characters are cut into pieces of at most
//      this many units before the writers get them (0: as they come);
//      bit 7: the rest is not a fields file but a program of writer
//      events (Program below), replayed into the writers as a recorded
//      document is: orders and values no read of the filter makes
//      (pairs cut by fields, stray field ends, any answer, any id)
//
// What is checked, any failure aborting:
//   - the filter gives back every block it took (a read);
//   - every writer finishes and its buffer drains;
//   - the events output has one well-formed line per event, and its
//     events are the ones the read delivered;
//   - the text output is what the events output's characters give: their
//     code units as UTF-8 (a lone surrogate as U+FFFD, a pair cut by any
//     other event as two), a newline for each paragraph break, nothing
//     for fields and the end;
//   - the json output parses (nlohmann-json), holds what a small model
//     built from the events output gives (properties, fields, body), and
//     is laid out as nlohmann-json's two-space print of it;
//   - the same events replayed into fresh writers with the default buffer
//     and whole runs give the same bytes: neither the buffer size nor
//     where runs are cut shows in an output; nor does handing the runs of
//     ASCII over as bytes (Writer::OnAscii) with json's parts kept in
//     memory, as the Python package's to_json does.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fieldsfilter.hpp"
#include "fuzz_check.h"
#include "fuzz_heap.h"
#include "output/writer.h"
#include "output/writer_handler.h"

namespace out = fieldsfilter::output;
using fieldsfilter::Utf8Writer;
using Json = nlohmann::ordered_json;

namespace {

constexpr size_t kHeader = 3;
// A few filter buffers' worth; past that a longer file reaches nothing new.
constexpr size_t kMaxDoc = 4096;
constexpr out::Format kFormats[] = {out::Format::kText, out::Format::kEvents, out::Format::kJson};
constexpr size_t kText = 0, kEvents = 1, kJson = 2;

struct Setup {
    size_t capacity;
    uint32_t stopEvery;
    bool fresh;
    uint32_t bufferKb;
    size_t cut;
    bool program;
};

Setup ReadSetup(const uint8_t* h) {
    Setup s{};
    s.capacity = h[0] == 0 ? out::OutBuffer::kDefaultCapacity : h[0];
    s.stopEvery = h[1] & 7u;
    s.fresh = (h[1] & 8u) != 0;
    const uint32_t kb = h[1] >> 4;
    s.bufferKb = kb <= 8 ? kb : 0;
    s.cut = h[2] & 0x7Fu;
    s.program = (h[2] & 0x80u) != 0;
    return s;
}

// One event as a writer gets it.
struct Event {
    enum Kind { kChar, kParagraph, kFieldBegin, kFieldEnd, kEnd } kind;
    uint32_t a = 0;  // the unit; the answer; the seq
    uint32_t b = 0;  // id97
    uint32_t c = 0;  // id49
    friend bool operator==(const Event& x, const Event& y) {
        return x.kind == y.kind && x.a == y.a && x.b == y.b && x.c == y.c;
    }
};

// The three writers, each into its own string through a buffer of the
// chosen size.
struct Outputs {
    std::string bytes[3];
    std::unique_ptr<out::OutBuffer> buffers[3];
    std::unique_ptr<out::Writer> writers[3];

    // `keep`: where json keeps its parts until the end.
    explicit Outputs(size_t capacity, out::Spool::Keep keep = out::Spool::Keep::kScratchFile) {
        for (size_t k = 0; k < 3; ++k) {
            buffers[k] = std::make_unique<out::OutBuffer>(out::OutBuffer::IntoString(bytes[k]), capacity);
            writers[k] = kFormats[k] == out::Format::kJson ? out::MakeJsonWriter(*buffers[k], keep)
                                                             : out::MakeWriter(kFormats[k], *buffers[k]);
        }
    }
    void Finish() {
        for (size_t k = 0; k < 3; ++k) {
            std::string error;
            FUZZ_CHECK(writers[k]->Finish(error), "a writer finishes");
            FUZZ_CHECK(error.empty(), "no error from a writer that finished");
            FUZZ_CHECK(buffers[k]->Flush(), "the buffer drains into a string");
        }
    }
};

// Hands each call of the read on to three WriterHandlers, the runs cut
// into pieces, and records the events.
class Tee final : public fieldsfilter::Handler {
public:
    Tee(Outputs& outputs, const Setup& s, std::vector<Event>& events) : cut_(s.cut), events_(events) {
        for (size_t k = 0; k < 3; ++k) handlers_[k] = std::make_unique<out::WriterHandler>(*outputs.writers[k], s.stopEvery);
    }
    bool TakesRuns() const override { return true; }
    void OnText(std::u16string_view units) override {
        for (const char16_t u : units) events_.push_back({Event::kChar, u});
        while (!units.empty()) {
            const size_t n = cut_ == 0 || cut_ > units.size() ? units.size() : cut_;
            for (auto& h : handlers_) h->OnText(units.substr(0, n));
            units.remove_prefix(n);
        }
    }
    uint32_t OnParagraph() override {
        const uint32_t answer = handlers_[0]->OnParagraph();
        for (size_t k = 1; k < 3; ++k) FUZZ_CHECK(handlers_[k]->OnParagraph() == answer, "one answer");
        events_.push_back({Event::kParagraph, answer});
        return answer;
    }
    void OnFieldBegin(const fieldsfilter::Field& f) override {
        for (auto& h : handlers_) h->OnFieldBegin(f);
        events_.push_back({Event::kFieldBegin, f.seq, f.id97, f.id49});
    }
    void OnFieldEnd(uint32_t seq) override {
        for (auto& h : handlers_) h->OnFieldEnd(seq);
        events_.push_back({Event::kFieldEnd, seq});
    }
    void OnEnd() override {
        for (auto& h : handlers_) h->OnEnd();
        events_.push_back({Event::kEnd, 0});
    }

private:
    size_t cut_;
    std::vector<Event>& events_;
    std::unique_ptr<out::WriterHandler> handlers_[3];
};

const fieldsfilter::Library& Lib() {
    static const fieldsfilter::Library library = fieldsfilter::Library::Linked();
    return library;
}

// The read, in slices when the handlers stop it.
void Read(const std::vector<uint8_t>& doc, const Setup& s, Tee& tee) {
    uint32_t kb = s.bufferKb;
    if (kb == 0) UTSetGlobalOption(FF_OPTION_BUFFER_KB, nullptr, 0);
    else UTSetGlobalOption(FF_OPTION_BUFFER_KB, &kb, sizeof kb);
    fieldsfilter::MemoryStream stream(doc.data(), doc.size());
    fieldsfilter::Instance instance(Lib());
    instance.Open(stream, tee);
    size_t slices = 0;
    while (instance.Read() == fieldsfilter::ReadStatus::kSuspended) {
        FUZZ_CHECK(s.stopEvery != 0, "a read stops only when asked to");
        FUZZ_CHECK(++slices <= doc.size() + 1, "every slice reads on");
        const fieldsfilter::SaveRecord record = instance.Suspend();
        if (s.fresh) instance = fieldsfilter::Instance(Lib());
        instance.Resume(stream, tee, record);
    }
}

// Replays recorded events into a writer, the characters between two other
// events as one run, cut into pieces of `cut` units (0: whole). `ascii`:
// each run of units below U+0080 goes by OnAscii, as the record of the
// Python package replays them, the units around it by OnText.
void Replay(const std::vector<Event>& events, out::Writer& w, size_t cut, bool ascii = false) {
    std::u16string run;
    const auto hand = [&] {
        std::u16string_view units(run);
        while (!units.empty()) {
            size_t n = cut == 0 || cut > units.size() ? units.size() : cut;
            if (ascii) {
                // The lead of the same kind: ASCII, or not.
                const bool low = units[0] < 0x80;
                size_t same = 1;
                while (same < n && (units[same] < 0x80) == low) ++same;
                n = same;
                if (low) {
                    std::string bytes(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(n));
                    w.OnAscii(bytes);
                    units.remove_prefix(n);
                    continue;
                }
            }
            w.OnText(units.substr(0, n));
            units.remove_prefix(n);
        }
        run.clear();
    };
    for (const Event& e : events) {
        if (e.kind == Event::kChar) {
            run += static_cast<char16_t>(e.a);
            continue;
        }
        hand();
        switch (e.kind) {
            case Event::kParagraph: w.OnParagraph(e.a); break;
            case Event::kFieldBegin: w.OnFieldBegin(e.a, e.b, e.c); break;
            case Event::kFieldEnd: w.OnFieldEnd(e.a); break;
            case Event::kEnd: w.OnEnd(e.a); break;
            case Event::kChar: break;
        }
    }
    hand();
}

// A program of writer events, an op a byte (its low 3 bits; the others
// choose within it):
//   0  1..32 characters, a unit of 0..255 from each next byte
//   1  one character, its unit from the next two bytes
//   2  a surrogate half, from a table (halves of pairs and lone ones)
//   3  a paragraph break, its answer from a table
//   4  a field's begin: seq (next byte), then a row of the property table
//      (next byte below FF_PROPERTY_COUNT) or an id97 of no row
//   5  a field's end, seq from the next byte
//   6  a field's begin with any 32-bit seq, id97 and id49 (12 bytes)
//   7  the end break, its answer from the table; the program ends
// The end break follows the last op when no op 7 came.
std::vector<Event> Program(const uint8_t* p, size_t n) {
    static const uint32_t kHalves[8] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00, 0xDBC0, 0xDC01};
    static const uint32_t kAnswers[8] = {0, 1, 11, 0xFFFF, 2, 0x10000, 0xFFFFFFFF, 1000000000};
    size_t i = 0;
    const auto next = [&]() -> uint32_t { return i < n ? p[i++] : 0; };
    const auto word = [&] {
        uint32_t w = 0;
        for (int k = 0; k < 4; ++k) w = (w << 8) | next();
        return w;
    };
    std::vector<Event> events;
    while (i < n) {
        const uint32_t b = next();
        const uint32_t arg = b >> 3;
        switch (b & 7u) {
            case 0:
                for (uint32_t k = 0; k <= arg && i < n; ++k) events.push_back({Event::kChar, next()});
                break;
            case 1: {
                const uint32_t high = next();
                events.push_back({Event::kChar, (high << 8) | next()});
                break;
            }
            case 2: events.push_back({Event::kChar, kHalves[arg & 7u]}); break;
            case 3: events.push_back({Event::kParagraph, kAnswers[arg & 7u]}); break;
            case 4: {
                const uint32_t seq = next();
                const uint32_t row = next();
                if (row < FF_PROPERTY_COUNT)
                    events.push_back({Event::kFieldBegin, seq, ff_properties[row].id97, ff_properties[row].id49});
                else
                    events.push_back({Event::kFieldBegin, seq, row * 7u + arg, arg});
                break;
            }
            case 5: events.push_back({Event::kFieldEnd, next()}); break;
            case 6: {
                const uint32_t seq = word();
                const uint32_t id97 = word();
                events.push_back({Event::kFieldBegin, seq, id97, word()});
                break;
            }
            default: events.push_back({Event::kEnd, kAnswers[arg & 7u]}); return events;
        }
    }
    events.push_back({Event::kEnd, 0});
    return events;
}

// ---- the events output, read back

class Cursor {
public:
    explicit Cursor(std::string_view line) : s_(line) {}
    bool Take(std::string_view prefix) {
        if (s_.substr(0, prefix.size()) != prefix) return false;
        s_.remove_prefix(prefix.size());
        return true;
    }
    // A decimal number, at most 10 digits, no leading zero.
    bool Number(uint32_t& value) {
        uint64_t v = 0;
        size_t n = 0;
        while (n < s_.size() && s_[n] >= '0' && s_[n] <= '9' && n < 10) v = v * 10 + static_cast<uint64_t>(s_[n++] - '0');
        if (n == 0 || v > UINT32_MAX || (n > 1 && s_[0] == '0')) return false;
        s_.remove_prefix(n);
        value = static_cast<uint32_t>(v);
        return true;
    }
    bool Hex4(uint32_t& value) {
        if (s_.size() < 4) return false;
        value = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = s_[k];
            uint32_t d = 0;
            if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
            else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
            else return false;
            value = value * 16 + d;
        }
        s_.remove_prefix(4);
        return true;
    }
    std::string_view rest() const { return s_; }

private:
    std::string_view s_;
};

bool Printable(uint32_t c) {
    return !(c < 0x20 || (c >= 0x7F && c < 0xA0) || Utf8Writer::IsSurrogate(c) || c == 0xFFFE || c == 0xFFFF);
}

// The events of the events output, each line checked against the form
// it must have: its glyph (the character a pair ends, when printable), the
// property name the table gives its id97.
std::vector<Event> ParseEvents(std::string_view text) {
    std::vector<Event> events;
    FUZZ_CHECK(text.empty() || text.back() == '\n', "the events output ends with a line end");
    uint32_t high = 0;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        Cursor c(text.substr(0, nl));
        text.remove_prefix(nl + 1);
        Event e{Event::kChar};
        if (c.Take("char U+")) {
            FUZZ_CHECK(c.Hex4(e.a), "a char line's code unit");
            uint32_t glyph = e.a;
            if (Utf8Writer::IsLow(e.a) && high != 0) glyph = Utf8Writer::Join(high, e.a);
            high = Utf8Writer::IsHigh(e.a) ? e.a : 0;
            std::string expected;
            if (Printable(glyph)) {
                expected = " '";
                Utf8Writer::Append(glyph, expected);
                expected += '\'';
            }
            FUZZ_CHECK(c.rest() == expected, "a char line's glyph");
            events.push_back(e);
            continue;
        }
        high = 0;
        if (c.Take("para answer=")) {
            e.kind = Event::kParagraph;
            FUZZ_CHECK(c.Number(e.a), "a paragraph's answer");
        } else if (c.Take("field-begin seq=")) {
            e.kind = Event::kFieldBegin;
            FUZZ_CHECK(c.Number(e.a) && c.Take(" id97=") && c.Number(e.b) && c.Take(" id49=") && c.Number(e.c) &&
                           c.Take(" name="),
                       "a field's begin line");
            const char* name = out::PropertyName(e.b);
            FUZZ_CHECK(name != nullptr ? c.Take("\"") && c.Take(name) && c.Take("\"") : c.Take("?"),
                       "a field's name is the table's");
        } else if (c.Take("field-end seq=")) {
            e.kind = Event::kFieldEnd;
            FUZZ_CHECK(c.Number(e.a), "a field's end line");
        } else if (c.Take("end answer=")) {
            e.kind = Event::kEnd;
            FUZZ_CHECK(c.Number(e.a), "the end line");
        } else {
            FUZZ_CHECK(false, "a line of a known kind");
        }
        FUZZ_CHECK(c.rest().empty(), "nothing after a line's last value");
        events.push_back(e);
    }
    return events;
}

// ---- what the events give

// The text: the characters as UTF-8, a pair only when nothing comes
// between its halves, a newline per paragraph break.
std::string TextOf(const std::vector<Event>& events) {
    std::string text;
    Utf8Writer utf8;
    for (const Event& e : events) {
        if (e.kind == Event::kChar) {
            utf8.Put(static_cast<char16_t>(e.a), text);
            continue;
        }
        utf8.Flush(text);
        if (e.kind == Event::kParagraph) text += '\n';
    }
    return text;
}

// The json document: every field's text under its property (in order of
// first appearance) and as a field object; the non-empty paragraphs
// outside fields as the body, a paragraph going on after a field inside
// it. A field's paragraph breaks are newlines of its text; a begin while a
// field is open closes it; an end with none open is nothing.
Json JsonOf(const std::vector<Event>& events) {
    Json properties = Json::object();
    Json fields = Json::array();
    Json body = Json::array();
    Utf8Writer utf8;
    std::string paragraph;
    bool open = false;
    Event field{Event::kFieldBegin};
    std::string fieldText;
    const auto close = [&] {
        utf8.Flush(fieldText);
        const char* name = out::PropertyName(field.b);
        Json f = Json::object();
        f["seq"] = field.a;
        f["name"] = name != nullptr ? Json(name) : Json(nullptr);
        f["id97"] = field.b;
        f["id49"] = field.c;
        f["text"] = fieldText;
        fields.push_back(std::move(f));
        properties[out::PropertyKey(field.b)].push_back(fieldText);
        fieldText.clear();
        open = false;
    };
    const auto endParagraph = [&] {
        utf8.Flush(paragraph);
        if (!paragraph.empty()) body.push_back(paragraph);
        paragraph.clear();
    };
    for (const Event& e : events) {
        switch (e.kind) {
            case Event::kChar: utf8.Put(static_cast<char16_t>(e.a), open ? fieldText : paragraph); break;
            case Event::kParagraph:
                if (open) {
                    utf8.Flush(fieldText);
                    fieldText += '\n';
                } else {
                    endParagraph();
                }
                break;
            case Event::kFieldBegin:
                if (open) close();
                else utf8.Flush(paragraph);
                // The property's place among the properties is its first begin.
                if (!properties.contains(out::PropertyKey(e.b))) properties[out::PropertyKey(e.b)] = Json::array();
                field = e;
                open = true;
                break;
            case Event::kFieldEnd:
                if (open) close();
                else utf8.Flush(paragraph);
                break;
            case Event::kEnd:
                if (open) close();
                endParagraph();
                break;
        }
    }
    Json doc = Json::object();
    doc["properties"] = std::move(properties);
    doc["fields"] = std::move(fields);
    doc["body"] = std::move(body);
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const Setup setup = ReadSetup(data);
    const size_t docLen = size - kHeader < kMaxDoc ? size - kHeader : kMaxDoc;
    const std::vector<uint8_t> doc(data + kHeader, data + kHeader + docLen);

    Outputs live(setup.capacity);
    std::vector<Event> delivered;
    if (setup.program) {
        delivered = Program(doc.data(), doc.size());
        for (size_t k = 0; k < 3; ++k) Replay(delivered, *live.writers[k], setup.cut);
    } else {
        const size_t blocks = fuzzheap::Live();
        {
            Tee tee(live, setup, delivered);
            Read(doc, setup, tee);
        }
        FUZZ_CHECK(fuzzheap::Live() == blocks, "the filter gives back every block");
    }
    live.Finish();
    FUZZ_CHECK(!delivered.empty() && delivered.back().kind == Event::kEnd, "the read ends with the end break");

    const std::vector<Event> events = ParseEvents(live.bytes[kEvents]);
    FUZZ_CHECK(events == delivered, "the events output holds the events delivered");

    FUZZ_CHECK(live.bytes[kText] == TextOf(events), "text is the events' characters");

    const Json parsed = Json::parse(live.bytes[kJson], nullptr, false);
    FUZZ_CHECK(!parsed.is_discarded(), "the json output parses");
    const Json expected = JsonOf(events);
    FUZZ_CHECK(parsed == expected, "the json holds the events' properties, fields and body");
    FUZZ_CHECK(live.bytes[kJson] == expected.dump(2) + "\n", "the json is laid out as a two-space print");

    Outputs replayed(out::OutBuffer::kDefaultCapacity);
    for (size_t k = 0; k < 3; ++k) Replay(events, *replayed.writers[k], 0);
    replayed.Finish();
    for (size_t k = 0; k < 3; ++k)
        FUZZ_CHECK(replayed.bytes[k] == live.bytes[k], "neither the buffer size nor the runs show in an output");

    Outputs bytewise(setup.capacity, out::Spool::Keep::kMemory);
    for (size_t k = 0; k < 3; ++k) Replay(events, *bytewise.writers[k], setup.cut, true);
    bytewise.Finish();
    for (size_t k = 0; k < 3; ++k)
        FUZZ_CHECK(bytewise.bytes[k] == live.bytes[k], "ASCII runs as bytes, json kept in memory: the same output");
    return 0;
}
