/*
 * Connects to the SSH agent's Unix socket and asks it once for the keys it holds. Each message is
 * a four-byte length followed by a type byte and its content. connect_agent returns an owned
 * descriptor, while list_agent_identities only borrows it and reads exactly one reply, so after a
 * success the connection can carry further requests.
 */
#include "ssh/agent_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/utf8.hpp"
#include "lib/wire.hpp"

namespace qv {

namespace {

constexpr uint8_t kFailure = 5;
constexpr uint8_t kRequestIdentities = 11;
constexpr uint8_t kIdentitiesAnswer = 12;
// The length comes from the agent and decides how much is allocated, so replies above 262,144
// bytes are refused.
constexpr uint32_t kMaxReply = 256 * 1024;

AppError unreachable(const std::string& why) {
  return AppError::msg("Could not reach SSH agent: " + why);
}
AppError agent_error(const std::string& why) {
  return AppError::msg("SSH agent error: " + why);
}

std::string errno_text(int err) {
  char buf[256];
  // This form of strerror_r returns the text, which need not be in `buf`, so the returned pointer
  // is what gets copied.
  return strerror_r(err, buf, sizeof buf);
}

bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* buf, size_t len) {
  size_t off = 0;
  while (off < len) {
    ssize_t n = ::read(fd, buf + off, len - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file does not set errno, and the callers build their message from it.
      if (n == 0) errno = ECONNRESET;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Result<UniqueFd> connect_agent() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  // A value that utf8_lossy would alter is treated as if the variable were not set.
  if (!path || utf8_lossy(path) != path) {
    return unreachable("Environment variable `SSH_AUTH_SOCK` not found");
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, because the terminating zero needs a place; the strcpy below
  // depends on this.
  if (std::strlen(path) >= sizeof addr.sun_path) return unreachable(errno_text(ENAMETOOLONG));
  std::strcpy(addr.sun_path, path);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return unreachable(errno_text(errno));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved at once, since later calls may overwrite errno.
    int err = errno;
    if (err == ENOENT) {
      return unreachable(
          "Unable to connect to ssh-agent. The environment variable `SSH_AUTH_SOCK` was set, but "
          "it points to a nonexistent file or directory.");
    }
    return unreachable(errno_text(err));
  }
  return fd;
}

Result<std::vector<AgentIdentity>> list_agent_identities(int fd) {
  std::string request;
  // The length counts the type byte alone, so the request is the five bytes 00 00 00 01 0b.
  wire_u32(request, 1);
  request.push_back(static_cast<char>(kRequestIdentities));
  if (!write_all(fd, request)) return agent_error(errno_text(errno));
  char len_bytes[4];
  if (!read_all(fd, len_bytes, 4)) return agent_error(errno_text(errno));
  uint32_t len = *WireReader(std::string_view(len_bytes, 4)).u32();
  // Refusing zero also guarantees that the type byte read below exists.
  if (len == 0 || len > kMaxReply) return agent_error("Agent protocol error");
  std::string reply(len, '\0');
  if (!read_all(fd, reply.data(), len)) return agent_error(errno_text(errno));
  WireReader r(reply);
  uint8_t type = *r.u8();
  if (type == kFailure) return agent_error("Agent failure");
  if (type != kIdentitiesAnswer) return agent_error("Agent protocol error");
  auto count = r.u32();
  if (!count) return agent_error("Agent protocol error");
  std::vector<AgentIdentity> out;
  // The count is the agent's claim and reserves no memory. If it is too high, the first missing
  // field ends the loop with an error.
  for (uint32_t i = 0; i < *count; ++i) {
    auto blob = r.string();
    auto comment = r.string();
    if (!blob || !comment) return agent_error("Agent protocol error");
    out.push_back({std::string(*blob), std::string(*comment)});
  }
  return out;
}

}  // namespace qv
