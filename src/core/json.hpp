#pragma once
// One JSON type for the whole host: ordered, so records keep their key order
// on the wire exactly as they are written.
#include <nlohmann/json.hpp>

namespace vt {
using Json = nlohmann::ordered_json;
}
