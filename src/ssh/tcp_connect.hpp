#pragma once
// The TCP connection under a connect: an address literal as it is, a name resolved and its
// addresses tried in order until one accepts, all before a deadline.
#include <chrono>
#include <cstdint>
#include <string>

#include "lib/app_error.hpp"
#include "lib/fd.hpp"

namespace qv {

// A connected, non-blocking socket with TCP_NODELAY. Fails with Msg "Connection timed out" when
// the deadline passes first, else with an Ssh error carrying the last attempt's system text.
Result<UniqueFd> tcp_connect(const std::string& host, uint16_t port,
                             std::chrono::steady_clock::time_point deadline);

}  // namespace qv
