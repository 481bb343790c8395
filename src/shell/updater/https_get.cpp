/*
 * Runs one blocking libcurl transfer and turns its outcome into a Status. Both callbacks share a
 * Transfer on the caller's stack: on_write() counts, checks and forwards the body, while
 * on_progress() watches for cancellation and slow arrival. A callback that stops the transfer
 * records why, and https_get() reads that before curl's own code. Chunks are forwarded before the
 * final checks, so a caller must not use what it received until the call succeeds.
 */
#include "shell/updater/https_get.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "lib/version.hpp"

namespace qv {
namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Transfer {
  const HttpsGet* req = nullptr;
  CURL* curl = nullptr;
  bool started = false;
  std::optional<uint64_t> announced;
  uint64_t received = 0;
  std::optional<AppError> failure;  // why a callback stopped the transfer
  bool cancelled = false;
  std::optional<std::chrono::steady_clock::time_point> window_start;
  uint64_t received_at_window_start = 0;
};

AppError too_long(uint64_t limit) {
  return AppError::msg("it is longer than the limit of " + std::to_string(limit) + " bytes");
}

// Reports the announced length once. on_write() calls it before the first chunk, and https_get()
// calls it again for a body that brought no chunk.
void start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  // curl reports -1 when the length is unknown; announced then stays empty and the length
  // comparisons are skipped.
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0)
    t.announced = static_cast<uint64_t>(length);
  if (t.req->on_start) t.req->on_start(t.announced);
}

size_t on_write(char* data, size_t, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  start(t);
  t.received += n;
  // An announced length over the limit fails on the first chunk: with a limit of 1000 and 5000
  // announced, nothing reaches on_chunk. A limit of 0 allows only an empty body.
  if (t.received > t.req->max_bytes || (t.announced && *t.announced > t.req->max_bytes)) {
    t.failure = too_long(t.req->max_bytes);
    // Returning a count other than n makes curl abort the transfer.
    return 0;
  }
  if (t.announced && t.received > *t.announced) {
    t.failure =
        AppError::msg("it is longer than the announced " + std::to_string(*t.announced) + " bytes");
    return 0;
  }
  if (t.req->on_chunk) {
    auto st = t.req->on_chunk({reinterpret_cast<const uint8_t*>(data), n});
    if (!st) {
      t.failure = std::move(st).error();
      return 0;
    }
  }
  return n;
}

// libcurl calls this at least once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.req->cancel && t.req->cancel->load()) {
    t.cancelled = true;
    return 1;
  }
  if (t.req->pace_window.count() <= 0) return 0;
  auto now = std::chrono::steady_clock::now();
  // The first window opens at the first progress call, not at the first byte, so a slow connection
  // counts against it too.
  if (!t.window_start) t.window_start = now;
  if (now - *t.window_start < t.req->pace_window) return 0;
  if (t.received - t.received_at_window_start < t.req->min_bytes_per_window) {
    t.failure = AppError::msg("it arrives too slowly: fewer than " +
                              std::to_string(t.req->min_bytes_per_window) + " bytes in " +
                              std::to_string(t.req->pace_window.count()) + " s");
    return 1;
  }
  // The next window starts from the current total: with a minimum of 1000 and 4000 bytes received
  // so far, it needs a total of 5000.
  t.window_start = now;
  t.received_at_window_start = t.received;
  return 0;
}

}  // namespace

Status https_get(const HttpsGet& req, const std::string& what) {
  static std::once_flag init;
  // Global setup runs once for the process, even when first transfers start on several threads
  // together.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto fail = [&](const std::string& why) {
    return AppError::msg("The " + what + " failed: " + why);
  };

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return fail("cannot start a transfer");
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = "";
  Transfer t;
  t.req = &req;
  t.curl = c;
  const std::string agent = std::string("Quorvane/") + app_version();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!req.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, req.ca_file.c_str());
  // Statuses of 400 and above fail inside curl, so an error page is not passed to on_chunk as
  // content.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Keeps curl from using signals for timeouts, which would affect the whole process when
  // transfers run on other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
  // Less than one byte per second for 60 seconds ends the transfer, even without a pace window.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  if (req.timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, req.timeout_s);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress reporting is off by default in curl; without this on_progress() would not run and
  // neither cancel nor the pace window would work.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(c);
  // A stopped callback also leaves a general error in rc, so the recorded reasons are looked at
  // first.
  if (t.cancelled) return AppError::msg("The " + what + " was cancelled");
  if (t.failure) return fail(t.failure->display());
  if (rc != CURLE_OK) return fail(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // FAILONERROR lets other statuses below 400 through, such as 204, so 200 is required here.
  if (status != 200) return fail("the server answered status " + std::to_string(status));
  start(t);
  if (t.announced && t.received != *t.announced)
    return fail("received " + std::to_string(t.received) + " of " + std::to_string(*t.announced) +
                " bytes");
  return ok_status();
}

}  // namespace qv
