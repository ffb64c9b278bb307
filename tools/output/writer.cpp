/*
 * Holds what the formats share: widening ASCII runs for OnText, picking writer and extension by
 * format, and naming fields from the property table.
 */
#include "writer.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "fieldsfilter_properties.h"

namespace fieldsfilter::output {

// A 600-byte run reaches OnText as 256, 256 and 88 units; an empty run makes no call.
void Writer::OnAscii(std::string_view units) {
    char16_t wide[256];
    while (!units.empty()) {
        const size_t n = std::min(units.size(), std::size(wide));
        for (size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(units[i]);
        OnText(std::u16string_view(wide, n));
        units.remove_prefix(n);
    }
}

// Json takes the default Keep here, so its spools go to scratch files; keeping them in memory
// needs MakeJsonWriter directly.
std::unique_ptr<Writer> MakeWriter(Format format, OutBuffer& out) {
    switch (format) {
        case Format::kEvents: return MakeEventsWriter(out);
        case Format::kJson: return MakeJsonWriter(out);
        case Format::kText: break;
    }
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
    // An unknown id and a row with an empty name both give null, so PropertyKey falls back to
    // "id97:N" for either.
    return row != nullptr && row->name[0] != '\0' ? row->name : nullptr;
}

std::string PropertyKey(uint32_t id97) {
    const char* name = PropertyName(id97);
    return name != nullptr ? std::string(name) : "id97:" + std::to_string(id97);
}

}  // namespace fieldsfilter::output
