/*
 * Builds known-host map keys; the host text is kept exactly, case included.
 */
#include "store/known_hosts.hpp"

namespace qv {

std::string known_host_key(const std::string& host, uint16_t port) {
  return host + ":" + std::to_string(port);
}

}  // namespace qv
