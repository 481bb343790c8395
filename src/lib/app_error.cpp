/*
 * Turns an error's kind and text into the wording for the user or for debugging, and errno values
 * into Io errors.
 */
#include "lib/app_error.hpp"

#include <cstring>

namespace qv {

AppError AppError::io_errno(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return io(text);
}

std::string AppError::display() const {
  switch (kind_) {
    case Kind::Msg:
    case Kind::Json:
      return text_;
    case Kind::Ssh:
      return "SSH error: " + text_;
    case Kind::Sftp:
      return "SFTP error: " + text_;
    case Kind::Io:
      return "I/O error: " + text_;
    case Kind::Key:
      return "Key error: " + text_;
  }
  // Reached only if kind_ holds none of the listed values.
  return text_;
}

std::string AppError::debug() const {
  // Indexed by the enum's value, so the order must match Kind exactly; a new kind needs its name
  // at the same position.
  static constexpr const char* names[] = {"Msg", "Ssh", "Sftp", "Io", "Key", "Json"};
  return std::string(names[static_cast<int>(kind_)]) + "(" + text_ + ")";
}

}  // namespace qv
