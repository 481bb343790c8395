/*
 * Gives the transfer tests logged-in connections, scratch directories, random files, a progress
 * recorder and a way to cut off the server's SFTP side. Connections share one static catalogue and
 * key profile and are looked up by id in the caller's SshState. Scratch names come from atomic
 * counters, and remote directories are also listed in a static object that deletes them at exit.
 * Setup uses local shell commands and /proc, so the test server must run on the same machine.
 */
#include "sftp_env.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <random>

#include "ssh/connect.hpp"
#include "ssh/registry.hpp"

namespace qv::test {

std::shared_ptr<SshConnection> connect_into(SshState& state, const std::string& id) {
  // One catalogue and one key for the whole run; the server's host key trusted once.
  static Catalogue cat;
  // The initialiser runs once, on the first call, so the host key is trusted before the first
  // login.
  static const ServerProfile profile = [] {
    cat.trust();
    return key_profile(cat, sshd().user_key);
  }();
  auto info = connect_server(state, cat.store(), id, profile, {});
  // A failed login marks the test as failed but does not stop it, so callers may receive null.
  EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error().display());
  auto conn = get_connection(state, id);
  return conn.ok() ? *conn : nullptr;
}

TwoConnections connect_two() {
  TwoConnections t;
  t.a = connect_into(*t.state, "a");
  t.b = connect_into(*t.state, "b");
  return t;
}

std::string remote_scratch() {
  static std::atomic<int> n = 0;
  std::string home = "/home/" + sshd().user_key;
  std::string dir = home + "/sftp-it-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
  // The login user must be able to write here, whoever runs the tests. The bare colon after the
  // name also sets that user's login group.
  sh("mkdir -p '" + dir + "' && chown " + sshd().user_key + ": '" + dir + "'");
  // The test user outlives the run: what the tests left in its home goes at exit.
  struct Made {
    std::mutex m;
    std::vector<std::string> dirs;
    ~Made() {
      std::error_code ec;
      for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
    }
  };
  static Made made;
  std::lock_guard lock(made.m);
  made.dirs.push_back(dir);
  return dir;
}

std::string local_scratch() {
  static std::atomic<int> n = 0;
  auto dir = scratch_dir() / ("local-" + std::to_string(++n));
  std::filesystem::create_directories(dir);
  return dir.string();
}

void write_random(const std::string& path, uint64_t size) {
  // The seed depends on the size alone: 10 gives 79191, so equal sizes always yield equal content.
  std::mt19937_64 rng(size * 7919 + 1);
  std::ofstream out(path, std::ios::binary);
  std::string buf;
  while (size > 0) {
    size_t n = std::min<uint64_t>(size, 1 << 20);
    buf.resize(n);
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(rng());
    out.write(buf.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

std::string sha256_of(const std::string& path) {
  std::string out = sh("sha256sum < '" + path + "'");
  return out.substr(0, 64);
}

ProgressSink ProgressLog::sink() {
  return [this](const Json& j) {
    {
      std::lock_guard lock(m);
      entries.push_back({j, std::chrono::steady_clock::now()});
    }
    // Called after the lock is released, so the callback may itself call snapshot() without
    // deadlocking.
    if (also) also(j);
  };
}

std::vector<ProgressLog::Entry> ProgressLog::snapshot() {
  std::lock_guard lock(m);
  return entries;
}

}  // namespace qv::test

namespace qv::test {

namespace {

int parent_of(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The process name may hold spaces and parentheses, so parsing starts after the last one. From
  // "812 (sshd) S 790" the scan skips the state letter and returns 790.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  int ppid = -1;
  std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
  return ppid;
}

}  // namespace

int kill_sftp_servers() {
  int listener = std::stoi(read_file(sshd().dir + "/sshd.pid"));
  std::vector<int> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::stoi(name));
  }
  auto cmdline = [](int pid) {
    std::string c = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (auto& ch : c)
      if (ch == '\0') ch = ' ';
    return c;
  };
  auto descends_from_listener = [&](int pid) {
    // Climbs at most eight generations. Stopping at p <= 1 covers both init and the -1 of a failed
    // parent_of().
    for (int p = pid, depth = 0; p > 1 && depth < 8; p = parent_of(p), ++depth)
      if (p == listener) return true;
    return false;
  };
  int killed = 0;
  for (int pid : pids) {
    int parent = parent_of(pid);
    if (parent <= 1) continue;
    if (read_file("/proc/" + std::to_string(pid) + "/comm") != "sshd\n") continue;
    // sshd titles a session without a terminal "user@notty". A child of it still named sshd has
    // not started another program, which leaves the built-in SFTP server.
    if (cmdline(parent).find("@notty") == std::string::npos) continue;
    // Keeps sessions of any other sshd on this machine out of the kill.
    if (!descends_from_listener(pid)) continue;
    if (::kill(pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}

}  // namespace qv::test
