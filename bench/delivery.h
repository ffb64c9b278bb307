// The check made before anything is timed: every contender reads the
// corpus once with counting sinks and must have delivered its content.
#pragma once

#include <string>

#include "corpus.h"

namespace bench {

// Prints one line of counts for the corpus; false (with the reasons on
// stderr) unless every contender of this build delivered the content.
bool CheckDelivery(Shape shape, const std::string& text);

}  // namespace bench
