// The output formats of a document: what a host writes of the calls the
// filter makes. A Writer is driven by the document's events, from a live
// read (WriterHandler) or from a replay of a recorded document, and writes
// its format into an OutBuffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "out_buffer.h"
#include "spool.h"

namespace fieldsfilter::output {

enum class Format {
    kText,    // the characters as UTF-8, a newline for each paragraph break
    kEvents,  // one line per call of the filter
    kJson,    // one object: properties, fields, body
};

// The events of one document, in the order the filter delivers them
// (routines 1, 5, 97 + 49, 50 and the end break).
class Writer {
public:
    virtual ~Writer() = default;
    // A run of UTF-16 code units, in order; where runs are cut does not
    // show in the output.
    virtual void OnText(std::u16string_view units) = 0;
    void OnChar(char16_t unit) { OnText(std::u16string_view(&unit, 1)); }
    // A run of code units below U+0080, a byte each: the same as OnText of
    // them (which the default makes of it). A recorded document keeps
    // ASCII as bytes; a writer that takes them so skips the widening.
    virtual void OnAscii(std::string_view units);
    // `answer`: the stop code the host gave the paragraph break.
    virtual void OnParagraph(uint32_t answer) = 0;
    virtual void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) = 0;
    virtual void OnFieldEnd(uint32_t seq) = 0;
    // The end break, and the host's answer to it.
    virtual void OnEnd(uint32_t answer) = 0;
    // Writes what is left of the output. Called once, after OnEnd; the
    // caller flushes the buffer. False with a message when what the writer
    // kept aside could not be read back.
    virtual bool Finish(std::string& error) = 0;
};

// text and events write as the events come; json writes at Finish, from
// texts it keeps in spools: in scratch files beyond a chunk each (a fixed
// amount of memory however long the document), or, for a host that holds
// the whole output in memory anyway, all in memory (Spool::Keep).
std::unique_ptr<Writer> MakeWriter(Format format, OutBuffer& out);
std::unique_ptr<Writer> MakeTextWriter(OutBuffer& out);
std::unique_ptr<Writer> MakeEventsWriter(OutBuffer& out);
std::unique_ptr<Writer> MakeJsonWriter(OutBuffer& out, Spool::Keep keep = Spool::Keep::kScratchFile);

// The file-name extension of an output in this format ("txt", ...).
const char* Extension(Format format);

// The property name of a field from the property table, by its id97; null
// when the table has no name for it.
const char* PropertyName(uint32_t id97);

// The key of a field's property in json's "properties": its name, or
// "id97:N" when the table has none. Two ids of one name share a key.
std::string PropertyKey(uint32_t id97);

}  // namespace fieldsfilter::output
