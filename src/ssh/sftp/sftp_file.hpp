#pragma once
// Reading and writing one open remote file with many requests in flight: a round trip per
// request would cap a transfer at (request size / round-trip time).
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "ssh/sftp/sftp_session.hpp"

namespace qv {

// Sequential reads from offset 0 with read-ahead. Failures are Io.
class SftpFileReader {
 public:
  // `limit`: never ask for bytes at or past this offset. `expected_size`: what the server said
  // the file holds; reading ahead stops one request past it (the file may still have grown),
  // so a small file costs two requests, not a whole window of them.
  SftpFileReader(std::shared_ptr<SftpSession> session, std::string handle,
                 std::optional<uint64_t> limit = std::nullopt,
                 std::optional<uint64_t> expected_size = std::nullopt);
  ~SftpFileReader();
  SftpFileReader(const SftpFileReader&) = delete;
  SftpFileReader& operator=(const SftpFileReader&) = delete;

  // Up to `cap` bytes into `buf`; 0 only at the end of the file (or of the limit).
  Result<size_t> read(char* buf, size_t cap);
  // Releases the handle (a failure is reported but leaves nothing behind to undo).
  Status close();

 private:
  struct Request {
    uint64_t offset;
    uint32_t len;
    uint32_t id;
  };
  Status fill();
  void drop_outstanding();

  std::shared_ptr<SftpSession> session_;
  std::string handle_;
  std::optional<uint64_t> limit_;
  std::optional<uint64_t> expected_;
  std::deque<Request> queue_;
  uint64_t next_offset_ = 0;
  uint64_t in_flight_ = 0;
  bool eof_ = false;
  bool closed_ = false;
  std::string leftover_;
  size_t leftover_pos_ = 0;
};

// Sequential writes from offset 0. Each write returns once its requests are sent; close waits
// for every acknowledgement and reports the first failure. Failures are Io.
class SftpFileWriter {
 public:
  SftpFileWriter(std::shared_ptr<SftpSession> session, std::string handle);
  ~SftpFileWriter();
  SftpFileWriter(const SftpFileWriter&) = delete;
  SftpFileWriter& operator=(const SftpFileWriter&) = delete;

  Status write(std::string_view bytes);
  Status close();

 private:
  Status collect_front();

  std::shared_ptr<SftpSession> session_;
  std::string handle_;
  uint64_t offset_ = 0;
  std::deque<std::pair<uint32_t, uint32_t>> outstanding_;  // id, length
  uint64_t in_flight_ = 0;
  std::optional<AppError> failure_;
  bool closed_ = false;
};

// A handle-level failure as the transfer reports it.
AppError as_io(const AppError& e);

}  // namespace qv
