#pragma once
// The running program's file and the download that is to replace it. The download lives beside
// the program (a rename is only atomic within one file system) as a file without a name: a
// quit, a crash or a kill during the download leaves nothing behind. It gets a name only for the
// moment between its check and the rename over the program.
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "lib/app_error.hpp"
#include "lib/fd.hpp"

namespace qv {

// Which file a path names and whether it was rewritten: taken when the program starts and
// again before the update replaces it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  mode_t mode = 0;  // not part of the identity: what the new file keeps

  bool same_file_as(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

Result<FileIdentity> identify_file(const std::filesystem::path& path);

class StagedFile {
 public:
  // An unnamed file in the folder of `target`. Where the file system has no unnamed files, a
  // named one that stays locked while this process holds it, so the sweep below never takes it.
  static Result<StagedFile> create_beside(const std::filesystem::path& target);
  StagedFile(StagedFile&&) = default;
  ~StagedFile();

  int fd() const { return fd_.get(); }
  // Syncs the content, sets `mode`, and puts the file in place of `target` by one rename.
  Status replace(const std::filesystem::path& target, mode_t mode);

 private:
  StagedFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;  // empty while the file has no name
};

// Removes downloads of ours that an earlier run left beside `target` (".NAME.update-XXXXXX",
// owned by this user, not locked by a running download). Called once when the program starts.
void sweep_stale_downloads(const std::filesystem::path& target);

}  // namespace qv
