#include "formats.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "fields/field_table.h"

namespace fieldsdump {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The property name of a field, by its id97; empty when the table has none.
std::string NameOf(uint32_t id97) {
    const ff::FieldEntry* row = ff::FieldById97(id97);
    return row != nullptr ? std::string(row->name) : std::string();
}

// text: the characters, a newline per paragraph break.
class TextSink final : public ContentSink {
public:
    void OnChar(uint16_t unit) override { utf8_.Put(unit, out_); }
    void OnParagraph(uint32_t) override {
        utf8_.Flush(out_);
        out_ += '\n';
    }
    void OnFieldBegin(uint32_t, uint32_t, uint32_t) override { utf8_.Flush(out_); }
    void OnFieldEnd(uint32_t) override { utf8_.Flush(out_); }
    void OnEnd(uint32_t) override { utf8_.Flush(out_); }
    std::string Finish() override { return std::move(out_); }

private:
    Utf8Writer utf8_;
    std::string out_;
};

// events: one line per call. A character shows its code unit and, when it
// is printable, its glyph; a surrogate pair's glyph stands on its second
// unit.
class EventsSink final : public ContentSink {
public:
    void OnChar(uint16_t unit) override {
        char head[32];
        std::snprintf(head, sizeof head, "char U+%04X", static_cast<unsigned>(unit));
        out_ += head;
        uint32_t glyph = unit;
        if (IsLow(unit) && high_ != 0) glyph = 0x10000 + ((high_ - 0xD800u) << 10) + (unit - 0xDC00u);
        high_ = IsHigh(unit) ? unit : 0;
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
        std::snprintf(line, sizeof line, "field-begin seq=%u id97=%u id49=%u name=",
                      static_cast<unsigned>(seq), static_cast<unsigned>(id97),
                      static_cast<unsigned>(id49));
        out_ += line;
        const std::string name = NameOf(id97);
        out_ += name.empty() ? std::string("?") : "\"" + name + "\"";
        out_ += '\n';
    }
    void OnFieldEnd(uint32_t seq) override { Line("field-end seq=", seq); }
    void OnEnd(uint32_t answer) override { Line("end answer=", answer); }
    std::string Finish() override { return std::move(out_); }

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
    std::string out_;
};

// json: properties (name -> every value, in order), fields, and the
// non-empty paragraphs outside fields.
class JsonSink final : public ContentSink {
public:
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
        open_ = Field{seq, id97, id49, {}};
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
    std::string Finish() override {
        nlohmann::ordered_json doc;
        doc["properties"] = std::move(properties_);
        doc["fields"] = std::move(fields_);
        doc["body"] = std::move(body_);
        return doc.dump(2) + "\n";
    }

private:
    struct Field {
        uint32_t seq, id97, id49;
        std::string text;
    };
    void CloseField() {
        utf8_.Flush(open_->text);
        const std::string name = NameOf(open_->id97);
        nlohmann::ordered_json f;
        f["seq"] = open_->seq;
        f["name"] = name.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(name);
        f["id97"] = open_->id97;
        f["id49"] = open_->id49;
        f["text"] = open_->text;
        fields_.push_back(std::move(f));
        const std::string key = name.empty() ? "id97:" + std::to_string(open_->id97) : name;
        properties_[key].push_back(std::move(open_->text));
        open_.reset();
    }
    void EndParagraph() {
        utf8_.Flush(paragraph_);
        if (!paragraph_.empty()) body_.push_back(std::move(paragraph_));
        paragraph_.clear();
    }

    Utf8Writer utf8_;
    std::optional<Field> open_;
    std::string paragraph_;
    nlohmann::ordered_json properties_ = nlohmann::ordered_json::object();
    nlohmann::ordered_json fields_ = nlohmann::ordered_json::array();
    nlohmann::ordered_json body_ = nlohmann::ordered_json::array();
};

}  // namespace

void AppendUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void Utf8Writer::Put(uint16_t unit, std::string& out) {
    if (high_ != 0) {
        if (IsLow(unit)) {
            AppendUtf8(0x10000 + ((high_ - 0xD800u) << 10) + (unit - 0xDC00u), out);
            high_ = 0;
            return;
        }
        AppendUtf8(kReplacement, out);
        high_ = 0;
    }
    if (IsHigh(unit)) high_ = unit;
    else if (IsLow(unit)) AppendUtf8(kReplacement, out);
    else AppendUtf8(unit, out);
}

void Utf8Writer::Flush(std::string& out) {
    if (high_ != 0) AppendUtf8(kReplacement, out);
    high_ = 0;
}

std::unique_ptr<ContentSink> MakeSink(Format format) {
    switch (format) {
        case Format::kEvents: return std::make_unique<EventsSink>();
        case Format::kJson: return std::make_unique<JsonSink>();
        case Format::kText: break;
    }
    return std::make_unique<TextSink>();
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
