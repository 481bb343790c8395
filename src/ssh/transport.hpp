#pragma once
// A new client session: fixed settings, the TCP connection, the handshake and the host-key check.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app_error.hpp"
#include "ssh/session_loop.hpp"

namespace qv {

// The fingerprint the server presented, shared between the handshake and the connect.
struct SeenKey {
  std::mutex m;
  std::optional<std::string> fingerprint;
};

struct HostKeyVerifier {
  std::optional<std::string> expected;
  std::shared_ptr<SeenKey> seen = std::make_shared<SeenKey>();
  // Records the presented key's fingerprint and accepts it only when it equals `expected`.
  bool verify(ssh_key presented);
};

// Calls a non-blocking libssh function until it stops answering `again` (SSH_AGAIN, or
// SSH_AUTH_AGAIN for authentication calls), polling the session between calls; no deadline.
template <typename F>
int drive(ssh_event event, int again, F&& call) {
  for (;;) {
    int rc = call();
    if (rc != again) return rc;
    if (ssh_event_dopoll(event, 1000) == SSH_ERROR) return call();
  }
}

// TCP connect and handshake under one deadline. A refused host key fails with an Ssh error and
// leaves its fingerprint in the verifier's `seen`; the deadline gives Msg "Connection timed out".
Result<LiveSession> open_transport(const std::string& host, uint16_t port,
                                   const std::string& username, HostKeyVerifier& verifier,
                                   std::chrono::steady_clock::time_point deadline);

}  // namespace qv
