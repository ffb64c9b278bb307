// The host utility library's interface lives with the public headers;
// the filter's sources name it by this path.
#pragma once
#include "fieldsfilter/hostutil.h"
