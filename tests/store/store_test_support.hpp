/*
 * Gives a test its own folder on disk, passes whole files in and out of it as raw bytes, and
 * builds a small server input. Paths made from the folder are handed to the code under test and to
 * the file helpers alike, so the folder object must outlive their use.
 */
#pragma once
// Helpers shared by the catalogue tests: a temporary directory and whole-file access.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "store/server_profile.hpp"

namespace qv::test {

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique name over the X characters in place, so it needs a writable
    // buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-store-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Tests take permissions away from folders inside; give them back so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty text, so check for existence where the difference
// matters.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline ServerInput input_for(std::string host, std::string username = "root") {
  ServerInput in;
  in.name = "";
  in.host = std::move(host);
  in.port = 22;
  in.username = std::move(username);
  in.auth_method = AuthMethod::Password;
  return in;
}

}  // namespace qv::test
