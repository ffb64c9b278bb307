/*
 * Maps a format to its writer and file extension, and a property id to a name or a fallback key.
 */
#include "writer.h"

#include "fieldsfilter_properties.h"

namespace fieldsfilter::output {

std::unique_ptr<Writer> MakeWriter(Format format, OutBuffer& out) {
    switch (format) {
        case Format::kEvents: return MakeEventsWriter(out);
        case Format::kJson: return MakeJsonWriter(out);
        case Format::kText: break;
    }
    // Text is also the result for a value outside the enum, so a writer is returned in every case.
    return MakeTextWriter(out);
}

const char* Extension(Format format) {
    switch (format) {
        case Format::kEvents: return "events";
        case Format::kJson: return "json";
        case Format::kText: break;
    }
    return "txt";
}

const char* PropertyName(uint32_t id97) {
    const FfProperty* row = ff_property_by_id97(id97);
    // A row with an empty name counts as no name.
    return row != nullptr && row->name[0] != '\0' ? row->name : nullptr;
}

std::string PropertyKey(uint32_t id97) {
    const char* name = PropertyName(id97);
    // For example, id 7 without a name gives "id97:7".
    return name != nullptr ? std::string(name) : "id97:" + std::to_string(id97);
}

}  // namespace fieldsfilter::output
