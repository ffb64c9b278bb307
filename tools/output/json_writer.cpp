// json: the layout of the format, written once. Every host that writes
// json (fieldsdump, the Python package's Document.to_json) drives this
// writer, live or from a recorded document.
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "copy_plain.h"
#include "json_text.h"
#include "sections.h"
#include "spool.h"
#include "writer.h"

namespace fieldsfilter::output {

namespace {

using json::Unescaped;

// One byte of text inside a JSON string: as it is, or escaped, by the
// short form where JSON has one and as \u00xx (lower-case hex) otherwise.
template <class Out>
void AppendEscaped(char c, Out& out) {
    static const char kHex[] = "0123456789abcdef";
    const auto u = static_cast<unsigned char>(c);
    if (Unescaped(u)) {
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

template <class Out>
void Quoted(std::string_view s, Out& out) {
    out += '"';
    for (char c : s) AppendEscaped(c, out);
    out += '"';
}

char* Put(char* at, std::string_view s) {
    std::memcpy(at, s.data(), s.size());
    return at + s.size();
}

char* Decimal(char* at, uint32_t n) { return std::to_chars(at, at + 10, n).ptr; }

// The writer: properties (name -> every value, in order), fields, and the
// non-empty paragraphs outside fields, in the layout of a two-space pretty
// print. The properties come first but are known only at the end, so the
// three parts wait in spools, already in their output form: each
// property's list items in a spool of its own, the field objects in
// another, the body's list items in a third. A field's text goes into its
// property's spool and into the fields' spool as it comes, so the end only
// copies the spools out in order. Memory holds a chunk per spool and one
// entry per property name (the filter knows 82), however long the
// document, unless the host asks for the spools to be kept in memory.
class JsonWriter final : public Writer, Sections<JsonWriter> {
public:
    JsonWriter(OutBuffer& out, Spool::Keep keep)
        : out_(out), keep_(keep), fields_(Spool::kChunk, keep), body_(Spool::kChunk, keep) {}
    void OnText(std::u16string_view units) override { Text(units); }
    void OnAscii(std::string_view units) override { Ascii(units); }
    void OnParagraph(uint32_t) override { Break(); }
    void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) override { FieldBegin(seq, id97, id49); }
    void OnFieldEnd(uint32_t) override { FieldEnd(); }
    void OnEnd(uint32_t) override { End(); }
    bool Finish(std::string& error) override;

private:
    friend class Sections<JsonWriter>;

    // Property spools are many and written in short runs: small chunks.
    static constexpr size_t kPropertyChunk = 2 * 1024;

    struct Property {
        Property(std::string k, Spool::Keep keep) : key(std::move(k)), items(kPropertyChunk, keep) {}
        std::string key;
        Spool items;       // ,\n      "text" for each of its fields
        uint64_t count = 0;
    };
    // Where the bytes of a field's text go: escaped, to both its spools.
    struct FieldText {
        JsonWriter& sink;
        FieldText& operator+=(char c) {
            AppendEscaped(c, sink.fields_);
            AppendEscaped(c, sink.property_->items);
            return *this;
        }
    };
    // Where the bytes of a paragraph go: escaped, to the body's spool.
    struct BodyText {
        JsonWriter& sink;
        BodyText& operator+=(char c) {
            AppendEscaped(c, sink.body_);
            return *this;
        }
    };

    // The hooks of Sections. Plain units go in as they are, a run at a
    // time (blocks at a time where SSE2 is there): a field's into the
    // fields' spool, then copied to its property's.
    static constexpr bool Plain(char16_t unit) { return json::PlainUnits{}(unit); }
    template <class C>
    void FieldRun(const C*& u, const C* end) {
        property_->items += CopyPlain(u, end, fields_, json::PlainUnits{});
    }
    template <class C>
    void ParagraphRun(const C*& u, const C* end) {
        CopyPlain(u, end, body_, json::PlainUnits{});
    }
    FieldText FieldBytes() { return FieldText{*this}; }
    BodyText ParagraphBytes() { return BodyText{*this}; }
    void FieldOpened(uint32_t seq, uint32_t id97, uint32_t id49);
    void FieldClosed() {
        fields_ += "\"\n    }";
        property_->items += '"';
        property_ = nullptr;
    }
    void ParagraphOpened() { body_ += paragraphs_++ == 0 ? std::string_view("\n    \"") : std::string_view(",\n    \""); }
    void ParagraphClosed() { body_ += '"'; }

    // What a field's id97 stands for: its property, and the lines of a
    // field's head between its seq and its id49 (its name as JSON, "null"
    // when the table has none, and the id97), made once per id; then the
    // id49 and the text's start, made again only when the id49 differs
    // from the last field's of this id (it seldom does).
    struct Id {
        Property* property;
        std::string middle;
        uint32_t id49 = 0;
        std::string tail;  // empty until the first field
    };
    // The ids met so far, by id97: an open-addressed table (at most half
    // full) of the Ids in ids_. Most fields name one of a few dozen
    // properties; a walk of a tree for each cost more than the rest of
    // the field's head.
    struct Slot {
        uint32_t id97 = 0;
        Id* id = nullptr;
    };
    Id& IdOf(uint32_t id97) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = Hash(id97) & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.id != nullptr && slot.id97 == id97) return *slot.id;
            if (slot.id == nullptr) return NewId(id97);
        }
    }
    static size_t Hash(uint32_t id97) { return static_cast<size_t>((id97 * 0x9E3779B97F4A7C15ull) >> 32); }
    Id& NewId(uint32_t id97);
    void Place(const Slot& slot);
    // Copies a spool out and frees it, so that the spools' read windows
    // do not add up; false when its scratch file failed.
    bool CopyOut(Spool& spool) {
        return spool.ReadOut([&](std::string_view s) { out_ += s; });
    }
    // A list whose items wait in `items`; false when they could not be
    // read back.
    bool List(Spool& items, bool empty) {
        if (empty) {
            out_ += "[]";
            return true;
        }
        out_ += '[';
        if (!CopyOut(items)) return false;
        out_ += "\n  ]";
        return true;
    }
    std::string Failure() const;

    OutBuffer& out_;
    Spool::Keep keep_;
    Property* property_ = nullptr;  // the property of the open field
    std::vector<std::unique_ptr<Property>> properties_;  // in order of first appearance
    std::vector<std::unique_ptr<Id>> ids_;
    std::vector<Slot> slots_ = std::vector<Slot>(64);  // a power of two
    Spool fields_;
    std::string head_;  // a field's head that did not fit the spool's room
    uint64_t fieldCount_ = 0;
    Spool body_;
    size_t paragraphs_ = 0;
};

// The lines of a field's head, each as long as it gets with every number
// at ten digits.
constexpr std::string_view kFirstSeq = "\n    {\n      \"seq\": ", kSeq = ",\n    {\n      \"seq\": ";
constexpr std::string_view kName = ",\n      \"name\": ", kId97 = ",\n      \"id97\": ";
constexpr std::string_view kId49 = ",\n      \"id49\": ", kText = ",\n      \"text\": \"";
constexpr size_t kDigits = 10;

JsonWriter::Id& JsonWriter::NewId(uint32_t id97) {
    // The name is one of the table's (plain ASCII) but escaped all the same.
    std::string middle(kName);
    const char* name = PropertyName(id97);
    if (name != nullptr) Quoted(name, middle);
    else middle += "null";
    middle += kId97;
    char digits[kDigits];
    middle.append(digits, Decimal(digits, id97));
    middle += kId49;
    // A property's key is its name, or "id97:N" when the table has none;
    // two ids of one name share it.
    std::string key = PropertyKey(id97);
    Property* p = nullptr;
    for (const auto& q : properties_)
        if (q->key == key) p = q.get();
    if (p == nullptr) {
        properties_.push_back(std::make_unique<Property>(std::move(key), keep_));
        p = properties_.back().get();
    }
    ids_.push_back(std::make_unique<Id>(Id{p, std::move(middle), 0, {}}));
    Id& id = *ids_.back();
    if (2 * ids_.size() > slots_.size()) {
        std::vector<Slot> old(2 * slots_.size());
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.id != nullptr) Place(slot);
    }
    Place(Slot{id97, &id});
    return id;
}

void JsonWriter::Place(const Slot& slot) {
    const size_t mask = slots_.size() - 1;
    size_t i = Hash(slot.id97) & mask;
    while (slots_[i].id != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
}

void JsonWriter::FieldOpened(uint32_t seq, uint32_t id97, uint32_t id49) {
    // The object's lines up to its text, written in place in the spool's
    // room when they fit (nearly always), else through a buffer.
    Id& id = IdOf(id97);
    if (id.tail.empty() || id.id49 != id49) {
        char digits[kDigits];
        id.id49 = id49;
        id.tail.assign(digits, Decimal(digits, id49));
        id.tail += kText;
    }
    const std::string_view start = fieldCount_++ == 0 ? kFirstSeq : kSeq;
    const size_t most = start.size() + kDigits + id.middle.size() + id.tail.size();
    const auto write = [&](char* at) { return Put(Put(Decimal(Put(at, start), seq), id.middle), id.tail); };
    size_t room = 0;
    char* at = fields_.Room(room);
    if (room >= most) {
        fields_.Used(write(at));
    } else {
        head_.resize(most);
        fields_ += std::string_view(head_.data(), static_cast<size_t>(write(head_.data()) - head_.data()));
    }
    Property& p = *id.property;
    p.items += p.count++ == 0 ? std::string_view("\n      \"") : std::string_view(",\n      \"");
    property_ = &p;
}

std::string JsonWriter::Failure() const {
    for (const Spool* s : {&fields_, &body_})
        if (!s->failure().empty()) return s->failure();
    for (const auto& p : properties_)
        if (!p->items.failure().empty()) return p->items.failure();
    return {};
}

bool JsonWriter::Finish(std::string& error) {
    // A spool that lost bytes gives no output at all, and one that cannot
    // be read back ends it there: what went out is then the start of the
    // document, never one with a part left out.
    error = Failure();
    if (!error.empty()) return false;
    out_ += "{\n  \"properties\": ";
    if (properties_.empty()) {
        out_ += "{}";
    } else {
        out_ += '{';
        for (size_t k = 0; k < properties_.size(); ++k) {
            out_ += k == 0 ? std::string_view("\n    ") : std::string_view(",\n    ");
            Quoted(properties_[k]->key, out_);
            out_ += ": [";
            if (!CopyOut(properties_[k]->items)) {
                error = Failure();
                return false;
            }
            out_ += "\n    ]";
        }
        out_ += "\n  }";
    }
    out_ += ",\n  \"fields\": ";
    if (List(fields_, fieldCount_ == 0)) {
        out_ += ",\n  \"body\": ";
        if (List(body_, paragraphs_ == 0)) out_ += "\n}\n";
    }
    error = Failure();
    return error.empty();
}

}  // namespace

std::unique_ptr<Writer> MakeJsonWriter(OutBuffer& out, Spool::Keep keep) {
    return std::make_unique<JsonWriter>(out, keep);
}

}  // namespace fieldsfilter::output
