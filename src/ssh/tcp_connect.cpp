/*
 * Resolves a host name and connects to its addresses one at a time, with one deadline covering
 * both stages. A failed attempt records its errno and moves on to the next address, whereas
 * running out of time ends the whole call. Each attempt may use all the time that is left.
 */
#include "ssh/tcp_connect.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

AppError timed_out() {
  return AppError::msg("Connection timed out");
}

std::string errno_text(int err) {
  char buf[256];
  // This is the GNU form, which may return a static string and leave `buf` unused, so the returned
  // pointer is what counts.
  return strerror_r(err, buf, sizeof buf);
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

struct Resolved {
  int rc = 0;
  AddrInfoPtr list;
};

// getaddrinfo has no deadline of its own: it runs on a thread of its own, and an answer that
// comes after the deadline is dropped with that thread.
Result<AddrInfoPtr> resolve(const std::string& host, uint16_t port, Clock::time_point deadline) {
  // Shared with the thread, which may outlive this call after a timeout; host and port are copied
  // for the same reason.
  auto promise = std::make_shared<std::promise<Resolved>>();
  auto fut = promise->get_future();
  std::thread([promise, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    Resolved r;
    r.rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    // Owned before it is handed over, so a list nobody collects is still freed with the promise's
    // state.
    r.list.reset(res);
    promise->set_value(std::move(r));
  }).detach();
  if (fut.wait_until(deadline) != std::future_status::ready) return timed_out();
  Resolved r = fut.get();
  if (r.rc != 0) {
    return AppError::ssh("Failed to resolve hostname " + host + " (" + gai_strerror(r.rc) + ")");
  }
  return std::move(r.list);
}

}  // namespace

Result<UniqueFd> tcp_connect(const std::string& host, uint16_t port, Clock::time_point deadline) {
  QV_TRY(AddrInfoPtr list, resolve(host, port, deadline));
  int last_err = ECONNREFUSED;
  for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    UniqueFd fd(
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) {
      last_err = errno;
      continue;
    }
    int rc = ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen);
    // EINPROGRESS is the normal start of a non-blocking connect; an immediate success skips the
    // wait below.
    if (rc != 0 && errno != EINPROGRESS) {
      last_err = errno;
      continue;
    }
    if (rc != 0) {
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return timed_out();
        pollfd p{fd.get(), POLLOUT, 0};
        // The cast drops fractions, so one is added: with 1.9 ms left, poll waits up to 2 ms
        // rather than waking early.
        int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AppError::ssh(errno_text(errno));
        if (n > 0) break;
      }
      // Writable only means the attempt has finished; SO_ERROR tells whether it succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last_err = err;
        continue;
      }
    }
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  // If the last attempt failed after the deadline had passed, the timeout is reported instead of
  // its error.
  if (Clock::now() >= deadline) return timed_out();
  return AppError::ssh("Failed to connect: " + errno_text(last_err));
}

}  // namespace qv
