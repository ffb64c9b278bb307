// A digest of every output call the filter makes, over the corpora and a
// set of generated awkward inputs, read in several ways: whole, in slices
// resumed from the save record, with text output and the tag table
// switched from inside routines, and with 1, 2 and 8 KB buffers. Two
// builds of the filter that print the same digests made the same calls
// with the same arguments in the same order.
#pragma once

namespace bench {

// Prints one line per input set and way of reading, then the total.
// Returns 0.
int PrintTraceDigests();

}  // namespace bench
