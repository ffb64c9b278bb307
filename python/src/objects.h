// The Python objects a record hands over: events, fields, paragraphs.
// They are made here, natively, with the GIL, from the record the read
// wrote without it. The event and field classes are the package's own
// named tuples, registered once at import.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>

#include "log.h"

namespace ffpy {

// The classes: Char, Para, FieldBegin, FieldEnd, End, Field, in order.
void RegisterTypes(const pybind11::tuple& types);

// Turns records into event objects. The calls are replayed into the
// events writer of tools/output as well, and a character's glyph is what
// its line there shows (the character it completes when that is
// printable, the pair's on its second half), else the empty string. A
// record may be one piece of a longer read: the writer's pending half
// carries over to the next piece.
class EventMaker {
public:
    EventMaker();
    ~EventMaker();
    EventMaker(const EventMaker&) = delete;
    EventMaker& operator=(const EventMaker&) = delete;

    pybind11::list Make(const Log& log);

    struct Lines;  // the writer and the line it wrote last

private:
    std::unique_ptr<Lines> lines_;
};

// An event object's line in the events format, without its newline: the
// line the events writer of tools/output writes for it (str(event)).
// Raises TypeError for an object that is not an event, ValueError for
// values no line has (a unit beyond 0xFFFF, a glyph of more than one
// character).
pybind11::str EventLine(const pybind11::handle& event);

// The fields as a tuple of Field tuples, the non-empty paragraphs outside
// fields as a tuple of str.
pybind11::tuple FieldObjects(const Log& log);
pybind11::tuple BodyObjects(const Log& log);

}  // namespace ffpy
