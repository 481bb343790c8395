#pragma once
// Opening a connection to a stored server and registering it under the page's connection id.
#include <string>
#include "lib/json.hpp"

#include "lib/app_error.hpp"
#include "ssh/session_loop.hpp"
#include "ssh/ssh_state.hpp"
#include "store/server_profile.hpp"
#include "store/server_store.hpp"

namespace qv {

struct ConnectInfo {
  bool is_root = false;
  std::string home;
  std::string fingerprint;
};
Json connect_info_json(const ConnectInfo& info);

// What the probe printed: is_root from the first line, home from the second ("/" when missing).
ConnectInfo parse_probe(std::string_view out);

// The command that prints the login's user id and home directory.
inline constexpr const char* kProbeCommand = "id -u; printf '%s' \"$HOME\"";

inline constexpr std::chrono::seconds kConnectDeadline{20};

Result<ConnectInfo> connect_server(SshState& state, const ServerStore& store,
                                   const std::string& conn_id, const ServerProfile& profile,
                                   LoopSettings settings = {});

}  // namespace qv
