// Allowed: the fields layer reads the reader below it and the public header.
#include "fieldsfilter.h"
#include "stream/stream_reader.h"
