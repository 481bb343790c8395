// The program ends while an update downloads, by quitting as the app does when its window closes
// or by being killed: nothing of the download is left beside the program, and a later start
// clears downloads of ours that an earlier build or a crash left named there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib/fd.hpp"
#include "update_server.hpp"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

struct Probe {
  pid_t pid;
  fs::path report;
};

Probe start_probe(const fs::path& exe, const std::string& mode, const std::string& endpoint) {
  auto& server = UpdateServer::get();
  fs::path report = exe.parent_path().parent_path() /
                    (exe.parent_path().filename().string() + "-" + mode + ".report");
  std::vector<std::string> env = {"QV_PROBE_REPORT=" + report.string(), "QV_PROBE_MODE=" + mode,
                                  "QV_TEST_UPDATE_ENDPOINT=" + endpoint,
                                  "QV_TEST_UPDATE_PUBKEY=" + server.pubkey(),
                                  "QV_TEST_UPDATE_CA_FILE=" + server.ca_file()};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  return {pid, report};
}

// Waits for the report to hold `line` (the probe writes it before it acts) or for the probe's end.
bool reported(const Probe& p, const std::string& line) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_file(p.report).find("\n" + line + "\n") != std::string::npos) return true;
    if (::waitpid(p.pid, nullptr, WNOHANG) == p.pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int exit_status(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

TEST(QuitDuringDownload, LeavesNoDownloadBehind) {
  auto& server = UpdateServer::get();
  // Larger than the first MiB that the stalling server sends.
  const std::string endpoint = server.offer("stalled", std::string(3 << 20, 'x'), "stall");

  for (const std::string mode : {"quit", "hold"}) {
    SCOPED_TRACE(mode);
    fs::path folder = make_temp_dir("qv-quit-");
    fs::path exe = folder / "quorvane";
    write_file(exe, read_file(QV_PROBE_OLD), 0755);
    const std::string before = sha256_of_file(exe);

    Probe probe = start_probe(exe, mode, endpoint);
    ASSERT_TRUE(reported(probe, "downloading")) << read_file(probe.report);
    if (mode == "hold") ::kill(probe.pid, SIGKILL);
    int status = exit_status(probe.pid);
    if (mode == "quit")
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(probe.report);
    else
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"quorvane"});
    EXPECT_EQ(sha256_of_file(exe), before);

    // Left named by an earlier build or a crash between naming and renaming: the next start
    // removes it. One still locked belongs to a download under way in another window and stays.
    write_file(folder / ".quorvane.update-Ab12Cd", "stale");
    write_file(folder / ".quorvane.update-Live99", "running");
    UniqueFd live(::open((folder / ".quorvane.update-Live99").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
    write_file(folder / ".quorvane.update-notes.txt", "not ours");
    Probe next = start_probe(exe, "start", endpoint);
    status = exit_status(next.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(next.report);
    EXPECT_EQ(folder_names(folder),
              (std::vector<std::string>{".quorvane.update-Live99", ".quorvane.update-notes.txt",
                                        "quorvane"}));
    fs::remove_all(folder);
    fs::remove(probe.report);
    fs::remove(next.report);
  }
}

}  // namespace
}  // namespace qv::testing
