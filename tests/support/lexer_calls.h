// The lexer's operations in the short forms the internal tests call them
// by: a tag's code alone, an attribute without its value's length, and
// the field lookup of a zero-terminated value. The library has only the
// full forms its callers need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fields/field_table.h"
#include "fields/lexer.h"
#include "stream/stream_reader.h"

namespace fftest {

// A save record that selects tag table `table`.
inline ProcSaveData WithTagTable(uint16_t table) noexcept {
    ProcSaveData save{};
    save.tagTableIndex = table;
    return save;
}

// ReadTag against tag table `table`, without the position after it.
inline uint32_t ReadTagCode(StreamReader* r, uint16_t table) noexcept {
    const ProcSaveData save = WithTagTable(table);
    uint32_t position;
    return ff::ReadTag(r, &save, &position);
}

// ReadAttribute, without the value's length.
inline int ReadAttribute(char* name, char* value, StreamReader* r) noexcept {
    size_t length;
    return ff::ReadAttribute(name, value, r, &length);
}

// The library's lookup of a value up to its first zero byte.
inline const ff::FieldEntry* FindField(const char* value) noexcept {
    return ff::FindField(value, std::strlen(value));
}

}  // namespace fftest
