// The json format: properties, fields and body of one document.
#pragma once

#include <memory>

#include "formats.h"

namespace fieldsdump {

std::unique_ptr<ContentSink> MakeJsonSink(OutBuffer& out);

}  // namespace fieldsdump
