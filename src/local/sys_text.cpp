#include "local/sys_text.hpp"

#include <cstring>

namespace qv {

std::string sys_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  return strerror_r(err, buf, sizeof buf);
}

}  // namespace qv
