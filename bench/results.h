// The time of every (contender, corpus) pair and the tables printed from
// them: MB/s and ns per byte, and the ratios to the filter and the floor.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "corpus.h"
#include "sinks.h"

namespace bench {

// One reader on one corpus, as the harnesses time it.
struct Job {
    std::string name;  // "contender/shape"
    const std::string* text;
    void (*run)(const std::string&, Counts*);
};

struct Results {
    std::vector<Shape> shapes;                // in the order of the tables
    std::map<std::string, size_t> bytes;      // "contender/shape" -> corpus bytes
    std::map<std::string, double> nsPerByte;  // "contender/shape" -> best ns per byte

    // Records the best time of one job: `seconds` for one whole read.
    void Add(const std::string& name, double seconds);
    void Print() const;
};

}  // namespace bench
