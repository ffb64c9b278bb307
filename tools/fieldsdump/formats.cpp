#include "formats.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "event_lines.h"
#include "fieldsfilter_properties.h"
#include "spool.h"

namespace fieldsdump {

OutBuffer::OutBuffer(Drain drain, size_t capacity)
    : drain_(std::move(drain)), data_(new char[capacity == 0 ? 1 : capacity]),
      capacity_(capacity == 0 ? 1 : capacity) {}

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
    const FfProperty* row = ff_property_by_id97(id97);
    return row != nullptr && row->name[0] != '\0' ? row->name : nullptr;
}

// text: the characters, a newline per paragraph break.
class TextSink final : public ContentSink {
public:
    explicit TextSink(OutBuffer& out) : out_(out) {}
    void OnChar(uint16_t unit) override {
        // Most text is ASCII: one byte, straight into the buffer.
        if (unit < 0x80 && !utf8_.pending()) out_.Put(static_cast<char>(unit));
        else Wide(unit);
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
    [[gnu::noinline]] void Wide(uint16_t unit) { utf8_.Put(unit, out_); }

    Utf8Writer utf8_;
    OutBuffer& out_;
};

// events: one line per call. A character shows its code unit and, when it
// is printable, its glyph; a surrogate pair's glyph stands on its second
// unit.
class EventsSink final : public ContentSink {
public:
    explicit EventsSink(OutBuffer& out) : out_(out) {}
    void OnChar(uint16_t unit) override {
        uint32_t glyph = unit;
        if (Utf8Writer::IsLow(unit) && high_ != 0)
            glyph = 0x10000 + ((high_ - 0xD800u) << 10) + (unit - 0xDC00u);
        high_ = Utf8Writer::IsHigh(unit) ? unit : 0;
        if (!Printable(glyph)) glyph = 0;
        out_.PutInPlace<events::kCharLineMax>([&](char* at) { return events::CharLine(at, unit, glyph); });
    }
    void OnParagraph(uint32_t answer) override { Line("para answer=", answer); }
    void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) override {
        high_ = 0;
        out_.PutInPlace<events::kFieldBeginHeadMax>(
            [&](char* at) { return events::FieldBeginHead(at, seq, id97, id49); });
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
    static constexpr size_t kLongestHead = 16;

    static bool Printable(uint32_t c) {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;  // controls
        if (c >= 0xD800 && c <= 0xDFFF) return false;             // unpaired halves
        return c != 0xFFFE && c != 0xFFFF;
    }
    void Line(std::string_view head, uint32_t value) {
        high_ = 0;
        out_.PutInPlace<kLongestHead + events::kNumberMax>(
            [&](char* at) { return events::NumberLine(at, head, value); });
    }
    uint16_t high_ = 0;
    OutBuffer& out_;
};

// One byte of UTF-8 text inside a JSON string, escaped as the JSON
// library escapes it when it prints without ensure_ascii: the quote, the
// backslash and the controls below U+0020; every other byte as it is.
template <class Out>
void AppendEscaped(char c, Out& out) {
    static const char kHex[] = "0123456789abcdef";
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && c != '"' && c != '\\') {
        out += c;
        return;
    }
    out += '\\';
    switch (c) {
        case '"': out += '"'; return;
        case '\\': out += '\\'; return;
        case '\b': out += 'b'; return;
        case '\f': out += 'f'; return;
        case '\n': out += 'n'; return;
        case '\r': out += 'r'; return;
        case '\t': out += 't'; return;
        default: break;
    }
    out += 'u';
    out += '0';
    out += '0';
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
}

// json: properties (name -> every value, in order), fields, and the
// non-empty paragraphs outside fields, in the layout of a two-space pretty
// print. The properties come first but are known only at the end, so
// everything waits in spools: the fields' texts, already escaped, each
// after a 12-byte head (seq, id97, id49); the body's list items as they
// will be written; and where each field lies, once in document order and
// once per property. Memory holds a chunk per spool and one entry per
// property name, however long the document.
class JsonSink final : public ContentSink {
public:
    explicit JsonSink(OutBuffer& out) : out_(out) {}
    void OnChar(uint16_t unit) override {
        if (open_) {
            FieldText text{texts_};
            utf8_.Put(unit, text);
        } else {
            BodyText text{*this};
            utf8_.Put(unit, text);
        }
    }
    void OnParagraph(uint32_t) override {
        if (open_) {
            FieldText text{texts_};
            utf8_.Flush(text);
            text += '\n';
        } else {
            EndParagraph();
        }
    }
    void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) override {
        // Fields do not nest: a begin without an end before it closes the
        // field that was open. A paragraph around a field goes on after it.
        if (open_) {
            CloseField();
        } else {
            BodyText text{*this};
            utf8_.Flush(text);
        }
        openStart_ = texts_.size();
        openKey_ = KeyOf(id97);
        const uint32_t head[3] = {seq, id97, id49};
        texts_ += std::string_view(reinterpret_cast<const char*>(head), sizeof head);
        open_ = true;
    }
    void OnFieldEnd(uint32_t) override {
        // An end with no field open (its begin named no known property)
        // has nothing to close.
        if (open_) CloseField();
    }
    void OnEnd(uint32_t) override {
        if (open_) CloseField();
        EndParagraph();
    }
    bool Finish(std::string& error) override;

private:
    static constexpr size_t kHead = 3 * sizeof(uint32_t);
    // Where a field lies in texts_: its head, then its text up to `end`.
    struct Extent {
        uint64_t start, end;
    };
    // The spools of extents are read an entry at a time: small chunks.
    static constexpr size_t kExtentChunk = 4096;

    // Where the characters of a field's text go.
    struct FieldText {
        Spool& spool;
        FieldText& operator+=(char c) {
            AppendEscaped(c, spool);
            return *this;
        }
    };
    // Where the characters outside fields go: the first byte of a
    // paragraph opens its list item.
    struct BodyText {
        JsonSink& sink;
        BodyText& operator+=(char c) {
            if (!sink.inParagraph_) {
                sink.body_ += sink.paragraphs_++ == 0 ? std::string_view("\n    \"") : std::string_view(",\n    \"");
                sink.inParagraph_ = true;
            }
            AppendEscaped(c, sink.body_);
            return *this;
        }
    };
    struct Property {
        std::string key;
        std::unique_ptr<Spool> extents;  // of its fields, in order
    };

    void CloseField() {
        FieldText text{texts_};
        utf8_.Flush(text);
        open_ = false;
        const Extent e{openStart_, texts_.size()};
        const std::string_view bytes(reinterpret_cast<const char*>(&e), sizeof e);
        extents_ += bytes;
        *properties_[openKey_].extents += bytes;
        ++fields_;
    }
    void EndParagraph() {
        BodyText text{*this};
        utf8_.Flush(text);
        if (inParagraph_) body_ += '"';
        inParagraph_ = false;
    }
    // The property's index in order of first appearance; its key is the
    // name, or "id97:N" when the table has none.
    size_t KeyOf(uint32_t id97) {
        const auto known = byId97_.find(id97);
        if (known != byId97_.end()) return known->second;
        const char* name = NameOf(id97);
        std::string key = name != nullptr ? std::string(name) : "id97:" + std::to_string(id97);
        size_t index = properties_.size();
        for (size_t i = 0; i < properties_.size(); ++i)
            if (properties_[i].key == key) index = i;
        if (index == properties_.size())
            properties_.push_back(Property{std::move(key), std::make_unique<Spool>(kExtentChunk)});
        byId97_.emplace(id97, index);
        return index;
    }
    // The i-th extent of `spool`.
    static Extent ExtentAt(Spool& spool, uint64_t i) {
        Extent e{0, 0};
        size_t got = 0;
        spool.Read(i * sizeof e, (i + 1) * sizeof e, [&](std::string_view s) {
            std::memcpy(reinterpret_cast<char*>(&e) + got, s.data(), s.size());
            got += s.size();
        });
        return e;
    }
    void String(std::string_view s) {
        out_ += '"';
        for (char c : s) AppendEscaped(c, out_);
        out_ += '"';
    }
    void Indent(int depth) {
        out_ += '\n';
        for (int i = 0; i < depth; ++i) out_ += "  ";
    }
    void Key(std::string_view key, int depth) {
        Indent(depth);
        String(key);
        out_ += ": ";
    }
    void Number(uint32_t n) { out_ += std::to_string(n); }
    // A field's text, quoted.
    void FieldString(const Extent& e) {
        out_ += '"';
        texts_.Read(e.start + kHead, e.end, [&](std::string_view s) { out_ += s; });
        out_ += '"';
    }
    void Properties();
    void Fields();
    std::string Failure() const;

    Utf8Writer utf8_;
    OutBuffer& out_;
    bool open_ = false;
    uint64_t openStart_ = 0;
    size_t openKey_ = 0;
    Spool texts_;
    Spool extents_{kExtentChunk};  // every field's, in document order
    uint64_t fields_ = 0;
    std::vector<Property> properties_;
    std::map<uint32_t, size_t> byId97_;
    Spool body_;
    size_t paragraphs_ = 0;
    bool inParagraph_ = false;
};

void JsonSink::Properties() {
    Key("properties", 1);
    if (properties_.empty()) {
        out_ += "{}";
        return;
    }
    out_ += '{';
    for (size_t k = 0; k < properties_.size(); ++k) {
        if (k != 0) out_ += ',';
        Key(properties_[k].key, 2);
        out_ += '[';
        Spool& extents = *properties_[k].extents;
        const uint64_t count = extents.size() / sizeof(Extent);
        for (uint64_t j = 0; j < count; ++j) {
            if (j != 0) out_ += ',';
            Indent(3);
            FieldString(ExtentAt(extents, j));
        }
        Indent(2);
        out_ += ']';
    }
    Indent(1);
    out_ += '}';
}

void JsonSink::Fields() {
    Key("fields", 1);
    if (fields_ == 0) {
        out_ += "[]";
        return;
    }
    out_ += '[';
    for (uint64_t i = 0; i < fields_; ++i) {
        const Extent e = ExtentAt(extents_, i);
        uint32_t head[3] = {0, 0, 0};
        size_t got = 0;
        texts_.Read(e.start, e.start + kHead, [&](std::string_view s) {
            std::memcpy(reinterpret_cast<char*>(head) + got, s.data(), s.size());
            got += s.size();
        });
        if (i != 0) out_ += ',';
        Indent(2);
        out_ += '{';
        Key("seq", 3);
        Number(head[0]);
        out_ += ',';
        Key("name", 3);
        if (const char* name = NameOf(head[1])) String(name);
        else out_ += "null";
        out_ += ',';
        Key("id97", 3);
        Number(head[1]);
        out_ += ',';
        Key("id49", 3);
        Number(head[2]);
        out_ += ',';
        Key("text", 3);
        FieldString(e);
        Indent(2);
        out_ += '}';
    }
    Indent(1);
    out_ += ']';
}

std::string JsonSink::Failure() const {
    for (const Spool* s : {&texts_, &extents_, &body_})
        if (!s->failure().empty()) return s->failure();
    for (const Property& p : properties_)
        if (!p.extents->failure().empty()) return p.extents->failure();
    return {};
}

bool JsonSink::Finish(std::string& error) {
    out_ += '{';
    Properties();
    out_ += ',';
    Fields();
    out_ += ',';
    Key("body", 1);
    if (paragraphs_ == 0) {
        out_ += "[]";
    } else {
        out_ += '[';
        body_.Read(0, body_.size(), [&](std::string_view s) { out_ += s; });
        Indent(1);
        out_ += ']';
    }
    Indent(0);
    out_ += "}\n";
    error = Failure();
    return error.empty();
}

}  // namespace

std::unique_ptr<ContentSink> MakeSink(Format format, OutBuffer& out) {
    switch (format) {
        case Format::kEvents: return std::make_unique<EventsSink>(out);
        case Format::kJson: return std::make_unique<JsonSink>(out);
        case Format::kText: break;
    }
    return std::make_unique<TextSink>(out);
}

const char* Extension(Format format) {
    switch (format) {
        case Format::kEvents: return "events";
        case Format::kJson: return "json";
        case Format::kText: break;
    }
    return "txt";
}

}  // namespace fieldsdump
