// Killing the process in the middle of saves must never leave a servers.json that stops the next
// launch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "store/catalogue_files.hpp"
#include "store_test_support.hpp"

namespace qv {
namespace {

TEST(KillDuringSaves, ServersJsonAlwaysLoadsAfterKill9) {
  test::TempDir dir;
  std::mt19937 rng(std::random_device{}());
  // Bounded both ways: enough kills to land in every phase of a write, never an endless test.
  const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int rounds = 0;
  while (rounds < 200 && std::chrono::steady_clock::now() < stop_at) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(QV_SAVE_LOOP_DRIVER, QV_SAVE_LOOP_DRIVER, dir.path().c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    char ready[6];
    ssize_t n = ::read(out[0], ready, sizeof ready);
    ::close(out[0]);
    if (n != static_cast<ssize_t>(sizeof ready)) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      FAIL() << "the save loop ended before its first save, status " << status << " in round "
             << rounds;
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save loop stopped by itself, status " << status;

    auto loaded = load_servers_file(dir / "servers.json");
    ASSERT_TRUE(loaded) << "round " << rounds << ": " << loaded.error().display();
    ASSERT_FALSE(loaded->empty()) << "round " << rounds;
    ++rounds;
  }
}

}  // namespace
}  // namespace qv
