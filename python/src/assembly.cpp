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
bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Walks the log once, sending each run of text to the open field or the
// paragraph, and each mark to its handler.
class Assembler {
public:
    Assembled Run(const Log& log) {
        size_t unit = 0;
        for (const Mark& m : log.marks) {
            Text(log, unit, m.at);
            unit = m.at;
            switch (m.kind) {
                case MarkKind::kPara: Paragraph(); break;
                case MarkKind::kFieldBegin: Begin(m); break;
                case MarkKind::kFieldEnd:
                    if (open_) Close();
                    break;
                case MarkKind::kEnd: End(); break;
            }
        }
        Text(log, unit, log.units.size());
        End();
        return std::move(out_);
    }

private:
    std::string& Target() { return open_ ? open_->text : paragraph_; }
    void Text(const Log& log, size_t from, size_t to) {
        std::string& target = Target();
        const uint16_t* units = log.units.data();
        for (size_t i = from; i < to;) {
            // Runs of ASCII go over in one step (a pending high half
            // first becomes U+FFFD, as any other unit would make it).
            size_t run = i;
            while (run < to && units[run] < 0x80) ++run;
            if (run > i) {
                utf8_.Flush(target);
                const size_t at = target.size();
                target.resize(at + (run - i));
                char* out = target.data() + at;
                for (size_t k = i; k < run; ++k) *out++ = static_cast<char>(units[k]);
                i = run;
                continue;
            }
            utf8_.Put(units[i++], target);
        }
    }
    void Paragraph() {
        if (open_) {
            utf8_.Flush(open_->text);
            open_->text += '\n';
        } else {
            EndParagraph();
        }
    }
    void Begin(const Mark& m) {
        // Fields do not nest: a begin closes the field still open. Text
        // before the field and after it stays one paragraph.
        if (open_) Close();
        else utf8_.Flush(paragraph_);
        open_ = FieldText{m.a, m.b, m.c, PropertyName(m.b), {}};
    }
    void Close() {
        utf8_.Flush(open_->text);
        out_.fields.push_back(std::move(*open_));
        open_.reset();
    }
    void EndParagraph() {
        utf8_.Flush(paragraph_);
        if (!paragraph_.empty()) out_.body.push_back(std::move(paragraph_));
        paragraph_.clear();
    }
    void End() {
        if (open_) Close();
        EndParagraph();
    }

    Utf8Joiner utf8_;
    std::optional<FieldText> open_;
    std::string paragraph_;
    Assembled out_;
};

// JSON in the reference host's layout. Strings escape '"', '\\' and the
// controls below 0x20 (\b \t \n \f \r by name, the others as \u00xx);
// everything else is written as it is, in UTF-8.
class JsonWriter {
public:
    std::string Write(const Assembled& d) {
        // Properties by name (two rows could share one), found by id97.
        std::vector<std::pair<std::string, std::vector<size_t>>> properties;
        std::map<std::string, size_t> byName;
        std::unordered_map<uint32_t, size_t> byId97;
        size_t textBytes = 0;
        for (size_t i = 0; i < d.fields.size(); ++i) {
            const FieldText& f = d.fields[i];
            textBytes += f.text.size();
            auto known = byId97.find(f.id97);
            if (known == byId97.end()) {
                std::string key = f.name != nullptr ? std::string(f.name) : "id97:" + std::to_string(f.id97);
                const auto [at, fresh] = byName.emplace(key, properties.size());
                if (fresh) properties.emplace_back(std::move(key), std::vector<size_t>{});
                known = byId97.emplace(f.id97, at->second).first;
            }
            properties[known->second].second.push_back(i);
        }
        for (const std::string& p : d.body) textBytes += p.size();
        out_.reserve(2 * textBytes + d.fields.size() * 160 + d.body.size() * 8 + 64);
        out_ += '{';
        Key("properties", 1);
        Container('{', '}', properties.size(), 1, [&](size_t p) {
            Key(properties[p].first, 2);
            const std::vector<size_t>& of = properties[p].second;
            Container('[', ']', of.size(), 2, [&](size_t i) {
                Indent(3);
                String(d.fields[of[i]].text);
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
            String(f.text);
            Indent(2);
            out_ += '}';
        });
        out_ += ',';
        Key("body", 1);
        Container('[', ']', d.body.size(), 1, [&](size_t i) {
            Indent(2);
            String(d.body[i]);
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

    std::string out_;
};

}  // namespace

void AppendUtf8(uint32_t c, std::string& out) {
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

void Utf8Joiner::Put(uint16_t unit, std::string& out) {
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
    else AppendUtf8(IsLow(unit) ? kReplacement : unit, out);
}

void Utf8Joiner::Flush(std::string& out) {
    if (high_ != 0) AppendUtf8(kReplacement, out);
    high_ = 0;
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

std::string ToJson(const Assembled& document) { return JsonWriter().Write(document); }

}  // namespace ffpy
