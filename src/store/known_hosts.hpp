#pragma once
// Accepted host-key fingerprints, keyed by "host:port".
#include <cstdint>
#include <string>
#include <unordered_map>

namespace qv {

using KnownHosts = std::unordered_map<std::string, std::string>;

// The map key of a host: the host as stored in its profile, a colon and the decimal port
// (IPv6 addresses without brackets).
std::string known_host_key(const std::string& host, uint16_t port);

}  // namespace qv
