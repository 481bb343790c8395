#pragma once
// A path as the page sends it: JSON text, or {"bytes": BASE64} for a name that is not UTF-8
// (JSON text cannot hold such bytes). File names are bytes; this keeps them so.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qv {

// The path's bytes, or nothing when `v` is neither form or holds an empty path or a NUL.
std::optional<std::string> wire_path(const nlohmann::json& v);

}  // namespace qv
