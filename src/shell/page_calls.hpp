#pragma once
// The scripts the core sends to the page's bridge (see bridge_script.cpp for the receiving side).
#include <span>
#include <string>
#include <string_view>
#include "lib/json.hpp"

namespace qv {

// JSON text that never throws: invalid UTF-8 in strings is replaced.
std::string to_json_text(const Json& v);

std::string settle_script(uint64_t call_id, bool ok, const Json& value);
std::string channel_bytes_script(uint64_t channel_id, std::span<const uint8_t> bytes);
std::string channel_json_script(uint64_t channel_id, const Json& value);
std::string event_script(uint64_t handler_id, std::string_view event, const Json& payload);

}  // namespace qv
