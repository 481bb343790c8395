#pragma once
// JSON as the core answers it: objects keep the order in which their keys were written, so
// records reach the page with their keys in the documented order (docs/protocol.md).
#include <nlohmann/json.hpp>

namespace qv {

using Json = nlohmann::ordered_json;

}  // namespace qv
