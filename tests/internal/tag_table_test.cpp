// LookupTag, the one place that decides a tag's code from its name, must
// find exactly the names of the tag tables: every name of every table in
// its own table and nowhere else, and for near misses of each name what a
// plain scan of the table finds. Also the whole path through ReadTag, on
// both of its forms, for the same names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fields/lexer.h"
#include "fields/tag_table.h"
#include "lexer_calls.h"
#include "memory_stream.h"

using namespace fftest;

namespace {

uint32_t Scan(uint16_t index, const std::string& name) {
    if (index >= ff::kTagTableCount) return 0;
    const ff::TagTable& t = ff::kTagTables[index];
    for (uint16_t s = 0; s < t.count; ++s)
        if (name == t.slots[s].name) return static_cast<uint32_t>(t.slots[s].code);
    return 0;
}

uint32_t Lookup(uint16_t index, const std::string& name) {
    return ff::LookupTag(index, name.data(), name.size());
}

// Each name cut at every length, with a byte more (name bytes and
// others), and with each byte changed to its other case, to '_', to a
// blank, to 0x7F and to the next byte value.
std::vector<std::string> NearMisses(const std::string& name) {
    std::vector<std::string> out;
    for (size_t n = 0; n < name.size(); ++n) out.push_back(name.substr(0, n));
    for (const char more : {'x', '_', 'g', ' ', '\x80'}) {
        out.push_back(name + more);
        out.push_back(more + name);
    }
    out.push_back(name.substr(1));
    for (size_t i = 0; i < name.size(); ++i) {
        for (const char to : {static_cast<char>(name[i] ^ 0x20), '_', ' ', '\x7F', static_cast<char>(name[i] + 1)}) {
            std::string v = name;
            v[i] = to;
            out.push_back(v);
        }
    }
    return out;
}

TEST(TagLookup, EveryNameOfEveryTableAndItsNearMisses) {
    size_t names = 0;
    for (uint16_t table = 0; table < ff::kTagTableCount; ++table) {
        const ff::TagTable& t = ff::kTagTables[table];
        for (uint16_t s = 0; s < t.count; ++s) {
            const std::string name = t.slots[s].name;
            ++names;
            EXPECT_EQ(Lookup(table, name), static_cast<uint32_t>(t.slots[s].code)) << name;
            for (const uint16_t other : {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{0xFFFF}}) {
                EXPECT_EQ(Lookup(other, name), Scan(other, name)) << name << " in table " << other;
                for (const std::string& v : NearMisses(name))
                    EXPECT_EQ(Lookup(other, v), Scan(other, v)) << "'" << v << "' in table " << other;
            }
        }
    }
    EXPECT_EQ(names, 3u);  // table 0's three names; table 1 holds none
}

TEST(TagLookup, TheStandardNamesWholeAndCaseIncluded) {
    EXPECT_EQ(Lookup(0, "p"), ff::kTagP);
    EXPECT_EQ(Lookup(0, "begin_tag"), ff::kTagBegin);
    EXPECT_EQ(Lookup(0, "end_tag"), ff::kTagEnd);
    for (const char* miss : {"", "P", "pp", "begin", "end_tag ", "END_TAG", "begin_ta", "begin_tagg"})
        EXPECT_EQ(Lookup(0, miss), 0u) << miss;
    for (const uint16_t index : {uint16_t{1}, uint16_t{2}, uint16_t{40}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(Lookup(index, "p"), 0u);
        EXPECT_EQ(Lookup(index, ""), 0u);
    }
}

// The code ReadTag gives for "<NAME>" read from a reader with everything
// buffered (its buffered form) and from a host that delivers one byte at
// a time (its byte-by-byte form).
uint32_t ReadTagOf(const std::string& name, uint16_t table, uint32_t maxRead) {
    MemoryStream stream(name + ">" + std::string(64, ' '));
    stream.maxRead = maxRead;
    StreamReader* r = ff::ReaderCreate(stream.host());
    ff::Get(r);
    ff::PushBack(r);
    uint32_t position = 0;
    const ProcSaveData save = WithTagTable(table);
    const uint32_t code = ff::ReadTag(r, &save, &position);
    EXPECT_EQ(position, ff::Position(r)) << name;
    EXPECT_EQ(ff::Get(r), '>') << name;
    ff::ReaderRelease(r);
    return code;
}

TEST(TagLookup, ReadTagGivesTheTablesCodeOnBothForms) {
    for (uint16_t table = 0; table <= ff::kTagTableCount; ++table) {
        for (const ff::TagTable& t : ff::kTagTables) {
            for (uint16_t s = 0; s < t.count; ++s) {
                const std::string name = t.slots[s].name;
                std::vector<std::string> names = NearMisses(name);
                names.push_back(name);
                for (const std::string& v : names) {
                    if (v.find_first_of("> /\t\r\n") != std::string::npos || v.size() > 30) continue;
                    SCOPED_TRACE("'" + v + "' in table " + std::to_string(table));
                    const uint32_t expected = Scan(table, v.substr(0, v.find('\0')));
                    EXPECT_EQ(ReadTagOf(v, table, 0), expected);
                    EXPECT_EQ(ReadTagOf(v, table, 1), expected);
                }
            }
        }
    }
}

}  // namespace
