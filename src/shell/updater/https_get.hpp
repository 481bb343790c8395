#pragma once
// One HTTPS GET with libcurl, streamed to callbacks. Only https is spoken, also after redirects;
// the peer's certificate and host name are always checked.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "lib/app_error.hpp"

namespace qv {

struct HttpsGet {
  std::string url;
  // A CA bundle to trust instead of the system's; only test builds set it.
  std::string ca_file;
  // Larger bodies fail, announced or not.
  uint64_t max_bytes = 0;
  // Whole-transfer limit in seconds; 0 for none (a stalled transfer still fails after a minute).
  long timeout_s = 0;
  // With a window: each window of that length from the start must bring at least
  // `min_bytes_per_window`, so a server that trickles bytes cannot hold the transfer forever.
  std::chrono::seconds pace_window{0};
  uint64_t min_bytes_per_window = 0;
  // Set from another thread to end the transfer; it then fails as cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Before the first chunk (also for an empty body): the announced length, if any.
  std::function<void(std::optional<uint64_t>)> on_start;
  // Each chunk in order; an error ends the transfer with that error.
  std::function<Status(std::span<const uint8_t>)> on_chunk;
};

// Succeeds only on status 200 with exactly the announced number of bytes. `what` names the
// transfer in error texts ("update check", "update download"); a cancelled transfer fails with
// "The <what> was cancelled".
Status https_get(const HttpsGet& req, const std::string& what);

}  // namespace qv
