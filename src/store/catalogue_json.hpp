#pragma once
// The JSON forms of the catalogue: the strict readers of servers.json and known_hosts.json, the
// exact text the writers store, and the profile as it travels in command answers.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_error.hpp"
#include "lib/json.hpp"
#include "store/known_hosts.hpp"
#include "store/server_profile.hpp"

namespace qv {

// The profiles of servers.json in file order, or a Json error with the reader's message. Each
// record is an object (a repeated key is "duplicate field `{key}`", a missing required one
// "missing field `{key}`", unknown keys are skipped) or an array of 6 to 12 values in key order.
Result<std::vector<ServerProfile>> parse_servers_file(std::string_view text);

// The map of known_hosts.json; every value must be a string, and a repeated key keeps the later
// value.
Result<KnownHosts> parse_known_hosts_file(std::string_view text);

// Pretty JSON as stored: two-space indentation, "[]" / "{}" when empty, no final line feed.
// Profiles carry their twelve keys in record order.
Result<std::string> servers_file_text(const std::vector<ServerProfile>& servers);
Result<std::string> known_hosts_file_text(const KnownHosts& hosts);

// The compact JSON object of a profile, keys in record order.
Result<std::string> serialize_server_profile(const ServerProfile& profile);

// A profile as a command answer value.
Json server_profile_json(const ServerProfile& profile);

// The `input` argument of servers_save, read by the record rules (object form only); a Json
// error carries the reader's message.
Result<ServerInput> parse_server_input(const nlohmann::json& value);

}  // namespace qv
