/*
 * Turns seconds per read into ns per byte and prints two Markdown tables from them. Add() relies
 * on the corpus size being in the bytes map beforehand, and Print() looks both maps up under the
 * same "contender/shape" key. A missing time is read as 0, which drops a row or shows as "-" in a
 * ratio.
 */
#include "results.h"

#include <cstdio>

#include "contenders.h"

namespace bench {

void Results::Add(const std::string& name, double seconds) {
    const auto size = bytes.find(name);
    if (size == bytes.end() || size->second == 0) return;
    // For example, 0.002 s for 1,000,000 bytes gives 2 ns per byte.
    nsPerByte[name] = seconds * 1e9 / static_cast<double>(size->second);
}

namespace {

// a / b to two places, or "-" when either is missing.
std::string Ratio(double a, double b) {
    if (a == 0 || b == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

}  // namespace

void Results::Print() const {
    auto get = [this](const char* contender, Shape s) {
        const auto it = nsPerByte.find(std::string(contender) + "/" + ShapeName(s));
        return it == nsPerByte.end() ? 0.0 : it->second;
    };
    std::printf("\n| corpus | MB | contender | MB/s | ns/byte |\n|---|---|---|---|---|\n");
    for (Shape s : shapes) {
        for (const Contender& c : AllContenders()) {
            const double ns = get(c.name, s);
            if (ns == 0) continue;
            const std::string key = std::string(c.name) + "/" + ShapeName(s);
            // 1e3 / ns is MB/s with 1 MB = 1,000,000 bytes: 2 ns per byte is 500 MB/s. Add()
            // stores no time without a size, so at() finds the key.
            std::printf("| %s | %.1f | %s | %.0f | %.3f |\n", ShapeName(s),
                        static_cast<double>(bytes.at(key)) / 1e6, c.name, 1e3 / ns, ns);
        }
    }
    std::printf("\n| corpus | filter/floor | expat/filter | libxml2/filter | resume/filter |\n"
                "|---|---|---|---|---|\n");
    for (Shape s : shapes) {
        const double filter = get("filter", s);
        if (filter == 0) continue;
        // The filter is the numerator only against the floor; in the other columns a value above 1
        // means the filter was faster.
        std::printf("| %s | %s | %s | %s | %s |\n", ShapeName(s), Ratio(filter, get("floor", s)).c_str(),
                    Ratio(get("expat", s), filter).c_str(), Ratio(get("libxml2", s), filter).c_str(),
                    Ratio(get("resume", s), filter).c_str());
    }
}

}  // namespace bench
