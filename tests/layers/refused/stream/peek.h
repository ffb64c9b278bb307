// Refused: the reader looks up at the lexer.
#include <cstdint>
#include "fields/lexer.h"
#include "stream/stream_reader.h"
