/*
 * Builds the JavaScript calls as text, with numeric ids and JSON or base64 arguments; for example,
 * settling call 7 with true gives __QV__.s(7,1,true).
 */
#include "shell/page_calls.hpp"

#include "lib/base64.hpp"

namespace qv {

std::string to_json_text(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string settle_script(uint64_t call_id, bool ok, const Json& value) {
  return "__QV__.s(" + std::to_string(call_id) + (ok ? ",1," : ",0,") + to_json_text(value) + ")";
}

std::string channel_bytes_script(uint64_t channel_id, std::span<const uint8_t> bytes) {
  // The base64 alphabet has no quote or backslash, so the text can stand between quotes without
  // escaping.
  return "__QV__.b(" + std::to_string(channel_id) + ",\"" + base64_encode(bytes) + "\")";
}

std::string channel_json_script(uint64_t channel_id, const Json& value) {
  return "__QV__.j(" + std::to_string(channel_id) + "," + to_json_text(value) + ")";
}

std::string event_script(uint64_t handler_id, std::string_view event, const Json& payload) {
  Json e = {{"event", event}, {"id", handler_id}, {"payload", payload}};
  return "__QV__.e(" + std::to_string(handler_id) + "," + to_json_text(e) + ")";
}

}  // namespace qv
