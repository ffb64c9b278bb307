// A field's begin: the "type" attribute, the property's row, the three
// routine calls.
#include "fields/element.h"

#include <cstring>

#include "fields/field_table.h"

namespace ff {

void BeginField(StreamReader* r, FilterProc* proc) {
    // The reader stands at tagPos, just set by the tag's reading. With
    // bytes buffered there the reposition would change nothing; without,
    // it drops the buffer and seeks the host's stream, as it always has
    // (a reader stopped by a close from inside the host's stream stays at
    // its end).
    if (Buffered(r) <= 0) ReaderReposition(r, proc->save.tagPos);
    const FieldEntry* row;
    const char* inPlace;
    size_t length = 0;
    if (ReadTypeInPlace(r, &inPlace, &length)) {
        row = FindField(inPlace, length);
    } else {
        // The name buffer starts zeroed, so that its first five bytes are
        // always defined for the compare with "type" and its terminator.
        char name[kAttrNameBuffer] = {};
        char value[kAttrValueBuffer];
        for (;;) {
            if (!ReadAttribute(name, value, r, &length)) return;
            if (std::memcmp(name, "type", 5) == 0) break;
        }
        row = FindField(value, length);
    }
    if (row == nullptr) return;
    CallValue(proc, FF_RTN_FIELD_ID, row->id97);
    CallValue(proc, FF_RTN_FIELD_KIND, 1);
    const uint32_t id49 = row->id49;
    CallFieldBegin(proc, proc->save.fieldSeq, &id49);
}

}  // namespace ff
