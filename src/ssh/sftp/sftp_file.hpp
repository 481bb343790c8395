#pragma once
// Reading and writing one open remote file with many requests in flight: a round trip per
// request would cap a transfer at (request size / round-trip time).
#include <chrono>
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
// for every acknowledgement and reports the first failure. Failures are Io. The bytes in flight
// follow the session's round trip (see write_behind_for).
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
  uint64_t write_behind_;
  std::optional<AppError> failure_;
  bool closed_ = false;
};

// How many written bytes may await their acknowledgement on a link with this round trip: enough
// to keep the link busy, and no more. sshd buffers whatever the SSH window lets in ahead of its
// SFTP subsystem; when a client on a fast link sends megabytes at once, the server takes them in
// at once and then, the first time it holds that much, hands them on a window adjustment at a
// time, 60-200 ms apart: a 4 MiB upload on loopback then takes seconds instead of 20 ms (OpenSSH's
// own sftp client does the same with its default 64 requests in flight, and not with 4).
uint64_t write_behind_for(std::optional<std::chrono::microseconds> round_trip);

// A handle-level failure as the transfer reports it.
AppError as_io(const AppError& e);

}  // namespace qv
