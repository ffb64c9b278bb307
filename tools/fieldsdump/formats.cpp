#include "formats.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "fieldsfilter_properties.h"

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
    void OnChar(uint16_t unit) override { utf8_.Put(unit, out_); }
    void OnParagraph(uint32_t) override {
        utf8_.Flush(out_);
        out_ += '\n';
    }
    void OnFieldBegin(uint32_t, uint32_t, uint32_t) override { utf8_.Flush(out_); }
    void OnFieldEnd(uint32_t) override { utf8_.Flush(out_); }
    void OnEnd(uint32_t) override { utf8_.Flush(out_); }
    void Finish() override {}

private:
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
        char head[32];
        const int n = std::snprintf(head, sizeof head, "char U+%04X", static_cast<unsigned>(unit));
        out_ += std::string_view(head, static_cast<size_t>(n));
        uint32_t glyph = unit;
        if (Utf8Writer::IsLow(unit) && high_ != 0)
            glyph = 0x10000 + ((high_ - 0xD800u) << 10) + (unit - 0xDC00u);
        high_ = Utf8Writer::IsHigh(unit) ? unit : 0;
        if (Printable(glyph)) {
            out_ += " '";
            AppendUtf8(glyph, out_);
            out_ += '\'';
        }
        out_ += '\n';
    }
    void OnParagraph(uint32_t answer) override { Line("para answer=", answer); }
    void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) override {
        high_ = 0;
        char line[96];
        const int n = std::snprintf(line, sizeof line, "field-begin seq=%u id97=%u id49=%u name=",
                                    static_cast<unsigned>(seq), static_cast<unsigned>(id97),
                                    static_cast<unsigned>(id49));
        out_ += std::string_view(line, static_cast<size_t>(n));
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
    void Finish() override {}

private:
    static bool Printable(uint32_t c) {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;  // controls
        if (c >= 0xD800 && c <= 0xDFFF) return false;             // unpaired halves
        return c != 0xFFFE && c != 0xFFFF;
    }
    void Line(const char* head, uint32_t value) {
        high_ = 0;
        out_ += head;
        out_ += std::to_string(value);
        out_ += '\n';
    }
    uint16_t high_ = 0;
    OutBuffer& out_;
};

// json: properties (name -> every value, in order), fields, and the
// non-empty paragraphs outside fields. Each text is kept once, in its
// field or paragraph; Finish writes the document straight to the buffer
// in the layout of a two-space pretty print.
class JsonSink final : public ContentSink {
public:
    explicit JsonSink(OutBuffer& out) : out_(out) {}
    void OnChar(uint16_t unit) override { utf8_.Put(unit, open_ ? open_->text : paragraph_); }
    void OnParagraph(uint32_t) override {
        if (open_) {
            utf8_.Flush(open_->text);
            open_->text += '\n';
        } else {
            EndParagraph();
        }
    }
    void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) override {
        // Fields do not nest: a begin without an end before it closes the
        // field that was open.
        if (open_) CloseField();
        else utf8_.Flush(paragraph_);
        open_ = Field{seq, id97, id49, NameOf(id97), {}};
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
    void Finish() override;

private:
    struct Field {
        uint32_t seq, id97, id49;
        const char* name;  // null when the table has no name for id97
        std::string text;
    };
    void CloseField() {
        utf8_.Flush(open_->text);
        fields_.push_back(std::move(*open_));
        open_.reset();
    }
    void EndParagraph() {
        utf8_.Flush(paragraph_);
        if (!paragraph_.empty()) body_.push_back(std::move(paragraph_));
        paragraph_.clear();
    }
    static std::string KeyOf(const Field& f) {
        return f.name != nullptr ? std::string(f.name) : "id97:" + std::to_string(f.id97);
    }
    void String(std::string_view s) { out_ += nlohmann::json(s).dump(); }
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
    // A list of texts at `depth`: "[]" or one string per line.
    template <class Each>
    void Strings(size_t count, int depth, Each text) {
        if (count == 0) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        for (size_t i = 0; i < count; ++i) {
            if (i != 0) out_ += ',';
            Indent(depth + 1);
            String(text(i));
        }
        Indent(depth);
        out_ += ']';
    }

    Utf8Writer utf8_;
    OutBuffer& out_;
    std::optional<Field> open_;
    std::string paragraph_;
    std::vector<Field> fields_;
    std::vector<std::string> body_;
};

void JsonSink::Finish() {
    // Properties in the order of their first field, each with the indexes
    // of its fields in order.
    std::vector<std::pair<std::string, std::vector<size_t>>> properties;
    std::map<std::string, size_t> slot;
    for (size_t i = 0; i < fields_.size(); ++i) {
        std::string key = KeyOf(fields_[i]);
        const auto [at, fresh] = slot.emplace(key, properties.size());
        if (fresh) properties.emplace_back(std::move(key), std::vector<size_t>{});
        properties[at->second].second.push_back(i);
    }

    out_ += '{';
    Key("properties", 1);
    if (properties.empty()) {
        out_ += "{}";
    } else {
        out_ += '{';
        for (size_t p = 0; p < properties.size(); ++p) {
            if (p != 0) out_ += ',';
            Key(properties[p].first, 2);
            const std::vector<size_t>& of = properties[p].second;
            Strings(of.size(), 2, [&](size_t i) -> const std::string& { return fields_[of[i]].text; });
        }
        Indent(1);
        out_ += '}';
    }
    out_ += ',';
    Key("fields", 1);
    if (fields_.empty()) {
        out_ += "[]";
    } else {
        out_ += '[';
        for (size_t i = 0; i < fields_.size(); ++i) {
            const Field& f = fields_[i];
            if (i != 0) out_ += ',';
            Indent(2);
            out_ += '{';
            Key("seq", 3);
            Number(f.seq);
            out_ += ',';
            Key("name", 3);
            if (f.name != nullptr) String(f.name);
            else out_ += "null";
            out_ += ',';
            Key("id97", 3);
            Number(f.id97);
            out_ += ',';
            Key("id49", 3);
            Number(f.id49);
            out_ += ',';
            Key("text", 3);
            String(f.text);
            Indent(2);
            out_ += '}';
        }
        Indent(1);
        out_ += ']';
    }
    out_ += ',';
    Key("body", 1);
    Strings(body_.size(), 1, [&](size_t i) -> const std::string& { return body_[i]; });
    Indent(0);
    out_ += "}\n";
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
