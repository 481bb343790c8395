#pragma once
// Helpers of the transfer tests: connections on one SshState, files with known digests and a
// recorder of progress records.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "ssh/sftp/progress.hpp"
#include "sshd_env.hpp"

namespace qv::test {

// Key logins of the key user on one state, under "a" and "b".
struct TwoConnections {
  std::shared_ptr<SshState> state = std::make_shared<SshState>();
  std::shared_ptr<SshConnection> a, b;
};
TwoConnections connect_two();
// One more connection under `id` on `state`.
std::shared_ptr<SshConnection> connect_into(SshState& state, const std::string& id);

// A fresh directory in the key user's home (which the test server serves), owned by that user.
std::string remote_scratch();
// A fresh local directory for downloads.
std::string local_scratch();

// `size` random bytes at `path`.
void write_random(const std::string& path, uint64_t size);
std::string sha256_of(const std::string& path);

struct ProgressLog {
  struct Entry {
    Json record;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex m;
  std::vector<Entry> entries;
  std::function<void(const Json&)> also;  // called after recording
  ProgressSink sink();
  std::vector<Entry> snapshot();
};

}  // namespace qv::test

namespace qv::test {
// Kills (SIGKILL) the test server's SFTP subsystem processes: the children of its login sessions
// that still run sshd's own code (internal-sftp). Returns how many it killed.
int kill_sftp_servers();
}  // namespace qv::test
