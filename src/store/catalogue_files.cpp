/*
 * Moves the server list and the known hosts between disk and memory, checking the encoding before
 * the JSON readers see the text.
 */
#include "store/catalogue_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/fd.hpp"
#include "lib/utf8.hpp"
#include "store/atomic_file.hpp"
#include "store/catalogue_json.hpp"

namespace qv {

Result<std::optional<std::string>> read_stored_text(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // From here on a failure is an error and not none, because none would load as an empty catalogue
  // that the next save writes over the stored one.
  if (!fd) return AppError::io_errno(errno);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal came before any data, so the read is tried again.
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // Checked on the whole text, since a chunk of the buffer's size can end inside a character.
  if (!is_valid_utf8(text)) return AppError::io("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

Result<std::vector<ServerProfile>> load_servers_file(const std::filesystem::path& path) {
  QV_TRY(std::optional<std::string> text, read_stored_text(path));
  if (!text) return std::vector<ServerProfile>();
  return parse_servers_file(*text);
}

Result<KnownHosts> load_known_hosts_file(const std::filesystem::path& path) {
  QV_TRY(std::optional<std::string> text, read_stored_text(path));
  if (!text) return KnownHosts();
  return parse_known_hosts_file(*text);
}

Status write_servers_file(const std::filesystem::path& path,
                          const std::vector<ServerProfile>& servers) {
  // The text is complete before the file is touched, so a failure to serialise leaves the stored
  // file as it was.
  QV_TRY(std::string text, servers_file_text(servers));
  return replace_file_contents(path, text);
}

Status write_known_hosts_file(const std::filesystem::path& path, const KnownHosts& hosts) {
  QV_TRY(std::string text, known_hosts_file_text(hosts));
  return replace_file_contents(path, text);
}

}  // namespace qv
