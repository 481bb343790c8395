/*
 * Fills buffers with kernel random bytes, looping until they are full or a call fails, and turns
 * 16 such bytes into a key or a UUID.
 */
#include "lib/random.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/fd.hpp"
#include "lib/z85.hpp"

namespace qv {
namespace {

Status fill_from_urandom(std::span<uint8_t> buf) {
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) return AppError::io_errno(errno);
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is end of file and sets no errno, so EIO is reported; going on would loop
    // forever.
    if (n <= 0) return AppError::io_errno(n < 0 ? errno : EIO);
    got += static_cast<size_t>(n);
  }
  return ok_status();
}

}  // namespace

Status fill_random(std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::getrandom(buf.data() + got, buf.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return fill_from_urandom(buf.subspan(got));
      return AppError::io_errno(errno);
    }
    got += static_cast<size_t>(n);
  }
  return ok_status();
}

Result<std::string> new_command_key() {
  uint8_t bytes[16];
  QV_CHECK(fill_random(bytes));
  // 16 is a multiple of 4, so the encoder has a value to dereference, 20 characters long.
  return *z85_encode(bytes);
}

Result<std::string> new_uuid_v4() {
  uint8_t b[16];
  QV_CHECK(fill_random(b));
  // Version and variant bits: the high half of byte 6 becomes 4 (0xab turns into 0x4b) and the top
  // two bits of byte 8 become 10 (0xff turns into 0xbf).
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return std::string(out);
}

}  // namespace qv
