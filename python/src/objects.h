// The Python objects a record hands over: events, fields, paragraphs.
// They are made here, natively, with the GIL, from the record the read
// wrote without it. The event and field classes are the package's own
// named tuples, registered once at import.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "log.h"

namespace ffpy {

// The classes: Char, Para, FieldBegin, FieldEnd, End, Field, in order.
void RegisterTypes(const pybind11::tuple& types);

// Turns records into event objects. A character's glyph is the character
// it completes when that is printable (the second half of a surrogate
// pair shows the pair), else the empty string; a record may be one piece
// of a longer read: the pending half carries over to the next piece.
class EventMaker {
public:
    pybind11::list Make(const Log& log);

private:
    uint16_t high_ = 0;
};

// The fields as a tuple of Field tuples, the non-empty paragraphs outside
// fields as a tuple of str.
pybind11::tuple FieldObjects(const Log& log);
pybind11::tuple BodyObjects(const Log& log);

}  // namespace ffpy
