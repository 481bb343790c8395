// A copy of the program, run from a folder of its own, installs a newer build over its own file
// and restarts: the new process is the newer build, started from the same path, holding no
// descriptor beyond the standard three.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "update_server.hpp"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Signal 0 only asks whether the pid exists, and a process that has ended but is not yet reaped
// still passes. The state letter after the name in /proc/PID/stat settles it: "Z" counts as ended.
bool process_alive(pid_t pid) {
  return ::kill(pid, 0) == 0 &&
         read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z ") == std::string::npos;
}

TEST(Restart, StartsTheInstalledBuildFromTheRecordedPath) {
  auto& server = UpdateServer::get();
  const std::string endpoint = server.offer("probe-next", read_file(QV_PROBE_NEXT));

  fs::path folder = make_temp_dir("qv-restart-");
  fs::path exe = folder / "quorvane";
  write_file(exe, read_file(QV_PROBE_OLD), 0755);
  // The report lies beside the folder, not in it, so the last listing of the folder can demand
  // exactly one name.
  fs::path report = folder.parent_path() / (folder.filename().string() + ".report");

  std::string env_report = "QV_PROBE_REPORT=" + report.string();
  std::string env_endpoint = "QV_TEST_UPDATE_ENDPOINT=" + endpoint;
  std::string env_key = "QV_TEST_UPDATE_PUBKEY=" + server.pubkey();
  std::string env_ca = "QV_TEST_UPDATE_CA_FILE=" + server.ca_file();
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  // These pointers lead into the strings above, which must stay alive and unchanged until execve.
  // The program gets these four variables and nothing else from the environment of the test.
  char* envp[] = {env_report.data(), env_endpoint.data(), env_key.data(), env_ca.data(), nullptr};
  pid_t old_pid = ::fork();
  ASSERT_GE(old_pid, 0);
  // The child must leave with _exit: exit would run the inherited atexit handler, which stops the
  // HTTPS server and deletes its folder while the parent still needs them.
  if (old_pid == 0) {
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(old_pid, &status, 0), old_pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(report);

  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The second line comes from a process that is not a child of this test, so it cannot be waited
  // for and the report is polled. A report that does not exist yet reads as empty, which gives
  // zero lines.
  while ((lines = lines_of(read_file(report))).size() < 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(lines.size(), 2u) << read_file(report);

  std::istringstream first(lines[0]), second(lines[1]);
  std::string old_version, new_version;
  pid_t reported_old = 0, new_pid = 0;
  first >> old_version >> reported_old;
  second >> new_version >> new_pid;
  EXPECT_EQ(old_version, "0.1.0");
  EXPECT_EQ(reported_old, old_pid);
  EXPECT_EQ(new_version, "0.2.0");
  ASSERT_GT(new_pid, 0);
  EXPECT_NE(new_pid, old_pid);

  const std::string proc = "/proc/" + std::to_string(new_pid);
  EXPECT_TRUE(process_alive(new_pid));
  // Linux adds " (deleted)" to this link when the running file has been replaced, so equality
  // shows that the process runs the file now at that path.
  EXPECT_EQ(fs::read_symlink(proc + "/exe"), exe);
  EXPECT_EQ(sha256_of_file(exe), sha256_of_file(QV_PROBE_NEXT));
  EXPECT_EQ(folder_names(proc + "/fd"), (std::vector<std::string>{"0", "1", "2"}));
  // With pid 4321 the whole line must be "0.2.0 4321 0 1 2".
  EXPECT_EQ(lines[1], "0.2.0 " + std::to_string(new_pid) + " 0 1 2");

  ::kill(new_pid, SIGTERM);
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (process_alive(new_pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Anything the installation left next to the program would show up here as a second name.
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"quorvane"});
  fs::remove_all(folder);
  fs::remove(report);
}

}  // namespace
}  // namespace qv::testing
