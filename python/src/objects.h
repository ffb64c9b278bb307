// The Python objects a read hands over: events, fields, paragraphs. They
// are made here, natively, with the GIL, from what the read collected
// without it. The event and field classes are the package's own named
// tuples, registered once at import.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "assembly.h"
#include "recording.h"

namespace ffpy {

// The classes: Char, Para, FieldBegin, FieldEnd, End, Field, in order.
void RegisterTypes(const pybind11::tuple& types);

// Turns logs into event objects. A character's glyph is the character it
// completes when that is printable (the second half of a surrogate pair
// shows the pair), else the empty string; a log may be one piece of a
// longer read: the pending half carries over to the next piece.
class EventMaker {
public:
    pybind11::list Make(const Log& log);

private:
    uint16_t high_ = 0;
};

// The fields as a tuple of Field tuples, the paragraphs as a tuple of str.
pybind11::tuple FieldObjects(const Log& log, const Assembled& document);
pybind11::tuple BodyObjects(const Log& log, const Assembled& document);

}  // namespace ffpy
