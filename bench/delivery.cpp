#include "delivery.h"

#include <cstdio>
#include <cstring>

#include "contenders.h"

namespace bench {

namespace {

size_t CountOf(const std::string& text, const char* what) {
    size_t n = 0;
    const size_t len = std::strlen(what);
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + len)) ++n;
    return n;
}

}  // namespace

// The filter must give a field begin and end per field and text, the
// parsers the same characters and elements as each other, the floor more
// units than the parsers (it also delivers the markup) or, without the
// parsers, more than the filter.
bool CheckDelivery(Shape shape, const std::string& text) {
    const uint64_t fields = CountOf(text, "<begin_tag ");
    Counts filter, resume, floor;
    RunFilter(text, false, &filter);
    RunFilter(text, true, &resume);
    RunFloor(text, &floor);
    std::printf("%-7s %9zu bytes: filter %llu chars %llu breaks %llu fields; floor %llu units",
                ShapeName(shape), text.size(), (unsigned long long)filter.units,
                (unsigned long long)filter.paragraphs, (unsigned long long)filter.fieldBegins,
                (unsigned long long)floor.units);
    bool ok = true;
    auto expect = [&ok](bool cond, const char* what) {
        if (!cond) {
            std::fprintf(stderr, "delivery check failed: %s\n", what);
            ok = false;
        }
    };
    expect(fields > 0 && filter.fieldBegins == fields, "filter: one field begin per begin_tag");
    expect(filter.fieldEnds == fields, "filter: one field end per end_tag");
    expect(filter.units > 0 && filter.paragraphs > 0, "filter: characters and breaks");
    expect(resume.units == filter.units && resume.paragraphs == filter.paragraphs &&
               resume.fieldBegins == filter.fieldBegins,
           "resumed read delivers what one read does");
#if FF_BENCH_XML
    // Every "<" but those of end tags and of the declaration starts an element.
    const uint64_t elements = 2 * (CountOf(text, "<") - CountOf(text, "</") - CountOf(text, "<?"));
    Counts expat, lx;
    RunExpat(text, &expat);
    RunLibxml2(text, &lx);
    std::printf("; expat %llu units %llu elements; libxml2 %llu units\n",
                (unsigned long long)expat.units, (unsigned long long)expat.elements,
                (unsigned long long)lx.units);
    expect(expat.elements == elements && lx.elements == expat.elements,
           "parsers: one call per element start and end");
    expect(expat.units > filter.units && lx.units == expat.units, "parsers: same characters");
    expect(floor.units > expat.units, "floor: every code unit");
#else
    std::printf("\n");
    expect(floor.units > filter.units, "floor: every code unit");
#endif
    return ok;
}

}  // namespace bench
