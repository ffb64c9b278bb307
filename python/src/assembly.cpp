#include "assembly.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>
#include <optional>
#include <utility>

#include "fieldsfilter_properties.h"

namespace ffpy {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// Walks the marks once: the text between two marks belongs to the field
// open then, or to paragraphs, which its "\n"s end.
class Assembler {
public:
    Assembled Run(const Log& log) {
        text_ = log.text.view();
        out_.fields.reserve(log.marks.size() / 2);
        for (const Mark& m : log.marks) {
            Reach(m.at);
            switch (m.kind) {
                case MarkKind::kFieldBegin:
                    // Fields do not nest: a begin closes the field still
                    // open. Text before a field and after it stays one
                    // paragraph.
                    if (open_) Close(m.at);
                    else Piece(m.at);
                    open_ = true;
                    field_ = FieldText{m.a, m.b, m.c, PropertyName(m.b), Span{m.at, m.at}};
                    break;
                case MarkKind::kFieldEnd:
                    if (open_) Close(m.at);
                    break;
                case MarkKind::kEnd: End(m.at); break;
            }
        }
        Reach(text_.size());
        End(text_.size());
        return std::move(out_);
    }

private:
    // Takes the text up to `to`: inside a field it is the field's (its
    // "\n"s too); outside, each "\n" ends a paragraph.
    void Reach(uint64_t to) {
        if (open_) return;
        for (;;) {
            const size_t nl = text_.find('\n', cursor_);
            if (nl == std::string_view::npos || nl >= to) return;
            Piece(nl);
            EndParagraph();
            cursor_ = nl + 1;
        }
    }
    void Piece(uint64_t to) {
        if (to > cursor_) {
            if (!inParagraph_) out_.paragraphs.push_back(out_.pieces.size());
            inParagraph_ = true;
            out_.pieces.push_back(Span{cursor_, to});
        }
        cursor_ = to;
    }
    void EndParagraph() { inParagraph_ = false; }
    void Close(uint64_t at) {
        field_.text.to = at;
        out_.fields.push_back(field_);
        open_ = false;
        cursor_ = at;
    }
    void End(uint64_t at) {
        if (open_) Close(at);
        Piece(at);
        EndParagraph();
    }

    std::string_view text_;
    bool open_ = false;
    bool inParagraph_ = false;
    uint64_t cursor_ = 0;
    FieldText field_{};
    Assembled out_;
};

// JSON in the reference host's layout. Strings escape '"', '\\' and the
// controls below 0x20 (\b \t \n \f \r by name, the others as \u00xx);
// everything else is written as it is, in UTF-8.
class JsonWriter {
public:
    explicit JsonWriter(const Log& log) : text_(log.text.view()) {}

    std::string Write(const Assembled& d) {
        // Properties by name (two rows could share one), found by id97.
        std::vector<std::pair<std::string, std::vector<size_t>>> properties;
        std::map<std::string, size_t> byName;
        std::unordered_map<uint32_t, size_t> byId97;
        size_t textBytes = 0;
        for (size_t i = 0; i < d.fields.size(); ++i) {
            const FieldText& f = d.fields[i];
            textBytes += f.text.to - f.text.from;
            auto known = byId97.find(f.id97);
            if (known == byId97.end()) {
                std::string key = f.name != nullptr ? std::string(f.name) : "id97:" + std::to_string(f.id97);
                const auto [at, fresh] = byName.emplace(key, properties.size());
                if (fresh) properties.emplace_back(std::move(key), std::vector<size_t>{});
                known = byId97.emplace(f.id97, at->second).first;
            }
            properties[known->second].second.push_back(i);
        }
        for (const Span& p : d.pieces) textBytes += p.to - p.from;
        out_.reserve(textBytes + textBytes / 8 + d.fields.size() * 160 + d.paragraphs.size() * 8 + 64);
        out_ += '{';
        Key("properties", 1);
        Container('{', '}', properties.size(), 1, [&](size_t p) {
            Key(properties[p].first, 2);
            const std::vector<size_t>& of = properties[p].second;
            Container('[', ']', of.size(), 2, [&](size_t i) {
                Indent(3);
                Text(d.fields[of[i]].text, d.fields[of[i]].text);
            });
        });
        out_ += ',';
        Key("fields", 1);
        Container('[', ']', d.fields.size(), 1, [&](size_t i) {
            const FieldText& f = d.fields[i];
            Indent(2);
            out_ += '{';
            Key("seq", 3);
            Number(f.seq);
            Key("name", 3);
            if (f.name != nullptr) String(f.name);
            else out_ += "null";
            out_ += ',';
            Key("id97", 3);
            Number(f.id97);
            Key("id49", 3);
            Number(f.id49);
            Key("text", 3);
            Text(f.text, f.text);
            Indent(2);
            out_ += '}';
        });
        out_ += ',';
        Key("body", 1);
        Container('[', ']', d.BodySize(), 1, [&](size_t i) {
            Indent(2);
            const auto [first, last] = d.Paragraph(i);
            Text(*first, *(last - 1));
        });
        out_ += "\n}\n";
        return std::move(out_);
    }

private:
    // A number and the comma after it.
    void Number(uint32_t n) {
        char digits[12];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        out_.append(digits, end);
        out_ += ',';
    }
    void Indent(int depth) {
        out_ += '\n';
        out_.append(static_cast<size_t>(depth) * 2, ' ');
    }
    void Key(std::string_view key, int depth) {
        Indent(depth);
        String(key);
        out_ += ": ";
    }
    // "{}" / "[]" when empty; else the items (each writes its own line),
    // comma-separated, and the closing bracket on a line at `depth`.
    template <class Item>
    void Container(char open, char close, size_t count, int depth, Item item) {
        out_ += open;
        if (count == 0) {
            out_ += close;
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            if (i != 0) out_ += ',';
            item(i);
        }
        Indent(depth);
        out_ += close;
    }
    // The log text from the start of `first` to the end of `last`, the
    // pieces between included, as a JSON string. Only the pieces of one
    // paragraph are not adjacent; they are joined as their own texts.
    void Text(const Span& first, const Span& last) {
        const std::string_view all = text_;
        if (&first == &last && IsPlain(all.substr(first.from, first.to - first.from))) {
            String(all.substr(first.from, first.to - first.from));
            return;
        }
        scratch_.clear();
        for (const Span* p = &first; p <= &last; ++p) AppendText(all.substr(p->from, p->to - p->from), scratch_);
        String(scratch_);
    }
    void String(std::string_view s) {
        static constexpr char kHex[] = "0123456789abcdef";
        out_ += '"';
        size_t plain = 0;  // start of the run not yet copied
        for (size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out_.append(s, plain, i - plain);
            plain = i + 1;
            out_ += '\\';
            switch (c) {
                case '"': out_ += '"'; break;
                case '\\': out_ += '\\'; break;
                case '\b': out_ += 'b'; break;
                case '\t': out_ += 't'; break;
                case '\n': out_ += 'n'; break;
                case '\f': out_ += 'f'; break;
                case '\r': out_ += 'r'; break;
                default:
                    out_ += "u00";
                    out_ += kHex[c >> 4];
                    out_ += kHex[c & 0xF];
            }
        }
        out_.append(s, plain, s.size() - plain);
        out_ += '"';
    }

    std::string_view text_;
    std::string scratch_;
    std::string out_;
};

}  // namespace

static void AppendUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        const char b[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        out.append(b, 2);
    } else if (c < 0x10000) {
        const char b[] = {static_cast<char>(0xE0 | (c >> 12)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
        out.append(b, 3);
    } else {
        const char b[] = {static_cast<char>(0xF0 | (c >> 18)),
                          static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
        out.append(b, 4);
    }
}

bool IsPlain(std::string_view stored) {
    // A half is ED A0..BF xx (ED 80..9F is an ordinary character); C0 8A
    // is the character U+000A.
    if (stored.find('\xC0') != std::string_view::npos) return false;
    for (size_t at = stored.find('\xED'); at != std::string_view::npos; at = stored.find('\xED', at + 1))
        if (at + 1 < stored.size() && static_cast<unsigned char>(stored[at + 1]) >= 0xA0) return false;
    return true;
}

void AppendText(std::string_view stored, std::string& out) {
    size_t plain = 0;  // start of the stretch not yet copied
    for (size_t at = stored.find_first_of("\xC0\xED"); at != std::string_view::npos;
         at = stored.find_first_of("\xC0\xED", at)) {
        if (stored[at] == '\xC0') {  // C0 8A
            out.append(stored, plain, at - plain);
            out += '\n';
            at += 2;
            plain = at;
            continue;
        }
        if (at + 2 >= stored.size() || static_cast<unsigned char>(stored[at + 1]) < 0xA0) {
            ++at;
            continue;
        }
        out.append(stored, plain, at - plain);
        uint16_t unit;
        NextUnit(stored.data() + at, unit);
        at += 3;
        uint16_t low = 0;
        if (IsHigh(unit) && at + 2 < stored.size() && stored[at] == '\xED' &&
            static_cast<unsigned char>(stored[at + 1]) >= 0xB0) {
            NextUnit(stored.data() + at, low);
            at += 3;
            AppendUtf8(0x10000 + ((unit - 0xD800u) << 10) + (low - 0xDC00u), out);
        } else {
            AppendUtf8(kReplacement, out);
        }
        plain = at;
    }
    out.append(stored, plain, stored.size() - plain);
}

Assembled Assemble(const Log& log) { return Assembler().Run(log); }

int PropertyIndex(uint32_t id97) {
    // The rows sorted by id97 once, for a binary search: every field
    // begin looks its property up.
    static const std::vector<std::pair<uint32_t, int>> sorted = [] {
        std::vector<std::pair<uint32_t, int>> rows;
        for (int i = 0; i < FF_PROPERTY_COUNT; ++i) rows.emplace_back(ff_properties[i].id97, i);
        std::sort(rows.begin(), rows.end());
        return rows;
    }();
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(id97, -1));
    return at != sorted.end() && at->first == id97 ? at->second : -1;
}

const char* PropertyName(uint32_t id97) {
    const int row = PropertyIndex(id97);
    return row >= 0 ? ff_properties[row].name : nullptr;
}

std::string ToJson(const Log& log, const Assembled& document) { return JsonWriter(log).Write(document); }

}  // namespace ffpy
