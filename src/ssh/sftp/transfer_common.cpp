/*
 * Builds remote paths and vets listed names by string tests alone.
 */
#include "ssh/sftp/transfer_common.hpp"

namespace qv {

std::string join_remote(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty `dir` gets the slash too: "" and "a" give "/a".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

Status check_listed_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return AppError::sftp("The server listed an invalid file name");
  return ok_status();
}

}  // namespace qv
