#pragma once
// Our SFTP v3 client on one session channel of a connection. Requests are numbered and their
// replies matched by id, so any number of threads may use one session at once. A reader thread
// takes the channel's data apart; when the channel dies, every waiting request fails, and a
// reply to a request nobody waits for any more is dropped.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_error.hpp"
#include "ssh/session_loop.hpp"
#include "ssh/sftp/sftp_wire.hpp"

namespace qv {

struct SftpCore;

class SftpSession {
 public:
  // Version exchange and the server's limits. The channel must have the "sftp" subsystem
  // started. Fails with Sftp.
  static Result<std::shared_ptr<SftpSession>> start(std::shared_ptr<RemoteChannel> channel);
  ~SftpSession();
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  // The largest payload of one WRITE and of one READ request.
  uint32_t max_write() const;
  uint32_t max_read() const;
  bool dead() const;
  // The shortest round trip of a request seen so far (none before the first reply).
  std::optional<std::chrono::microseconds> round_trip() const;

  // One request and its reply. `timeout` bounds the wait (none: until the reply or the
  // channel's end).
  Result<sftp::Packet> call(uint8_t type, std::string payload,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Sends without waiting; the id to collect the reply with.
  Result<uint32_t> send(uint8_t type, std::string payload);
  Result<sftp::Packet> collect(uint32_t id,
                               std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Stops waiting for the request; its reply will be dropped.
  void abandon(uint32_t id);
  // Collects a reply that must be a STATUS of success; anything else is an Sftp error.
  Status collect_ok(uint32_t id);
  // Requests whose answers may be collected later (with collect_ok).
  Result<uint32_t> send_setstat(const std::string& path, const sftp::FileAttrs& attrs);
  Result<uint32_t> send_close(const std::string& handle);

  // Path operations: open, stat and directory failures are Sftp.
  Result<std::vector<std::string>> realpath(const std::string& path,
                                            std::optional<std::chrono::milliseconds> timeout);
  Result<sftp::FileAttrs> stat(const std::string& path);
  Result<sftp::FileAttrs> lstat(const std::string& path);
  // Stat that answers false for "no such file".
  Result<bool> exists(const std::string& path);
  Result<std::vector<sftp::NameEntry>> read_dir(const std::string& path);
  Status mkdir(const std::string& path);
  Result<std::string> readlink(const std::string& path);
  Status setstat(const std::string& path, const sftp::FileAttrs& attrs);
  Status remove(const std::string& path);
  // A file handle.
  Result<std::string> open(const std::string& path, uint32_t flags);
  Status close_handle(const std::string& handle);

 private:
  explicit SftpSession(std::shared_ptr<SftpCore> core);
  Status expect_ok(uint8_t type, std::string payload);
  Result<sftp::FileAttrs> attrs_call(uint8_t type, const std::string& path);

  std::shared_ptr<SftpCore> core_;
};

// An SFTP failure from a reply that was not the expected one.
AppError sftp_reply_error(const sftp::Packet& p);

}  // namespace qv
