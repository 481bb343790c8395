// Streamed commands as cancellable jobs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <sstream>

#include "ssh/exec_stream.hpp"
#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "sshd_env.hpp"

namespace qv::test {
namespace {

// What a stream sent, safe to read while the stream runs.
struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::string bytes;
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view chunk) {
      std::lock_guard lock(m);
      bytes += chunk;
      cv.notify_all();
    };
  }
  bool wait_for_text(const std::string& text) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(30),
                       [&] { return bytes.find(text) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard lock(m);
    return bytes;
  }
};

class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    cat.trust();
    c = connect_or_fail(cat, key_profile(cat, sshd().user_key));
    ASSERT_TRUE(c.conn);
  }
  void TearDown() override { close_connection(*c.state, c.id); }
  // Waits on the server until a process whose command line is exactly `command` runs (or no
  // longer runs); 0 once it does. The wait gives up after two minutes, far past any load.
  int on_server_until(const std::string& command, bool running) {
    const std::string found = "pgrep -f '^" + command + "$' >/dev/null";
    auto out =
        exec_on_connection(*c.state, c.id,
                           "i=0; while [ $i -lt 1200 ]; do " + (running ? found : "! " + found) +
                               " && exit 0; sleep 0.1; i=$((i+1)); done; exit 1",
                           false);
    EXPECT_TRUE(out.ok());
    return out.ok() ? out->code : -1;
  }
  bool registered(const std::string& job) {
    std::lock_guard lock(c.state->jobs_mutex);
    return c.state->jobs.count(job) > 0;
  }
  Catalogue cat;
  Connected c;
};

TEST_F(Stream, OutputInArrivalOrderAndTheExitCode) {
  Received got;
  auto r =
      exec_stream(*c.state, c.id, "job-1",
                  "echo a; sleep 0.2; echo b >&2; sleep 0.2; echo c; exit 3", false, got.sink());
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(*r, 3);
  EXPECT_EQ(got.text(), "a\nb\nc\n");
  EXPECT_FALSE(registered("job-1"));

  auto killed = exec_stream(*c.state, c.id, "job-2", "kill -KILL $$", false, got.sink());
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(*killed, -1);
}

TEST_F(Stream, CancelInterruptsTheCommandAndLeavesNoProcess) {
  Received got;
  // The shell stays in front of its child: the interrupt must reach both. (A duration of its own
  // tells this run's sleep from those of other runs on the machine.)
  std::random_device rd;
  const std::string sleep = "sleep " + std::to_string(3000 + rd() % 1000000);
  auto running = std::async(std::launch::async, [&] {
    return exec_stream(*c.state, c.id, "job-c", "echo started; " + sleep + "; echo never", false,
                       got.sink());
  });
  ASSERT_TRUE(got.wait_for_text("started"));
  EXPECT_TRUE(registered("job-c"));
  // The sleep runs before the cancel, or the interrupt could meet the shell alone.
  EXPECT_EQ(on_server_until(sleep, true), 0) << "the sleep never started";
  cancel_job(*c.state, "job-c");
  auto r = running.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Cancelled");
  EXPECT_FALSE(registered("job-c"));
  EXPECT_EQ(got.text(), "started\n");
  // The remote process goes (the server delivers the signal in its own time).
  EXPECT_EQ(on_server_until(sleep, false), 0) << "the sleep outlived the cancel";
}

TEST_F(Stream, CancelWinsOverAFinishedCommandAndAnEarlyCancelIsKept) {
  // A command whose output is not read until it ended: a cancel before the answer still wins.
  Received got;
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto running = std::async(std::launch::async, [&] {
    return exec_stream(*c.state, c.id, "job-late", "echo done", false, [&](std::string_view chunk) {
      got.sink()(chunk);
      gate.wait();  // hold the stream while the cancel arrives
    });
  });
  ASSERT_TRUE(got.wait_for_text("done"));
  cancel_job(*c.state, "job-late");
  release.set_value();
  auto r = running.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Cancelled");
}

TEST_F(Stream, JobMapRules) {
  // Cancelling an id nobody registered does nothing.
  cancel_job(*c.state, "never-registered");
  EXPECT_FALSE(registered("never-registered"));
  // A second registration replaces the first: a cancel reaches only the second.
  auto first = register_job(*c.state, "twice");
  auto second = register_job(*c.state, "twice");
  cancel_job(*c.state, "twice");
  EXPECT_FALSE(first->cancelled());
  EXPECT_TRUE(second->cancelled());
  unregister_job(*c.state, "twice");
  EXPECT_FALSE(registered("twice"));
  // No job is registered for an unknown connection.
  Received got;
  auto r = exec_stream(*c.state, "no-such-conn", "job-x", "true", false, got.sink());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Not connected");
  EXPECT_FALSE(registered("job-x"));
}

TEST_F(Stream, SudoStreamsSudosOwnMessageWithoutTheHint) {
  Received got;
  Connected sudo = connect_or_fail(cat, key_profile(cat, sshd().user_sudo));
  ASSERT_TRUE(sudo.conn);
  auto r = exec_stream(*sudo.state, sudo.id, "job-s", "id -u", true, got.sink());
  ASSERT_TRUE(r.ok());
  EXPECT_NE(*r, 0);
  EXPECT_THAT(got.text(), ::testing::HasSubstr("sudo: a password is required"));
  EXPECT_THAT(got.text(), ::testing::Not(::testing::HasSubstr("This action needs sudo")));
  close_connection(*sudo.state, sudo.id);
}

TEST_F(Stream, ASessionThatDiesEndsTheStreamWithoutAnError) {
  Received got;
  auto running = std::async(std::launch::async, [&] {
    return exec_stream(*c.state, c.id, "job-d", "echo $PPID $$; exec sleep 300", false, got.sink());
  });
  ASSERT_TRUE(got.wait_for_text("\n"));
  std::istringstream pids(got.text());
  std::string sshd_pid, command_pid;
  pids >> sshd_pid >> command_pid;
  // The server's processes for the connection die; the command would outlive them.
  sh("kill -KILL $(ps -o ppid= -p " + sshd_pid + ") " + sshd_pid + " " + command_pid);
  auto r = running.get();
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(*r, -1);
  EXPECT_FALSE(registered("job-d"));
}

// ---- Cancel ends the job on the server ----
// Every process the job started is gone before the answer "Cancelled", whatever the processes
// print or ignore and whoever they run as. The sshd fixture runs on this machine, so what is left
// is checked here with pgrep, apart from the connection.

// A sleep of a duration of its own: it tells this run's processes from any other on the machine.
std::string unique_sleep() {
  std::random_device rd;
  return "sleep " + std::to_string(4000000 + rd() % 1000000);
}

// The pids of processes whose command line is exactly `cmdline`, blank-separated.
std::string pids_running(const std::string& cmdline) {
  return sh("pgrep -x -f '" + cmdline + "' | tr '\\n' ' ' || true");
}

class JobCancel : public ::testing::Test {
 protected:
  void SetUp() override { cat.trust(); }
  // Starts the job, waits until it printed "started", cancels it, answers the job's answer.
  Result<int32_t> run_and_cancel(Connected& c, const std::string& cmd, bool sudo) {
    Received got;
    auto answer = std::async(std::launch::async, [&] {
      return exec_stream(*c.state, c.id, "job-cancel", cmd, sudo, got.sink());
    });
    EXPECT_TRUE(got.wait_for_text("started"));
    cancel_job(*c.state, "job-cancel");
    auto r = answer.get();
    EXPECT_EQ(got.text().find("__qv_job_pid__"), std::string::npos) << "the pid line is ours";
    return r;
  }
  Catalogue cat;
};

TEST_F(JobCancel, SilentCommandsAreGoneWhenTheAnswerIsCancelled) {
  const std::string pw = sshd().password;
  struct Case {
    const char* name;
    ServerProfile profile;
    bool sudo;
    std::string cmd;  // %S stands for the sleep
  };
  std::vector<Case> cases = {
      {"a sleep behind sh -c", key_profile(cat, sshd().user_key), false,
       "echo started; sh -c '%S'; echo never"},
      {"a sleep under sudo with a password", cat.add(sshd().user_sudo, AuthMethod::Password, pw),
       true, "echo started; %S"},
      {"a sleep under sudo without one", key_profile(cat, sshd().user_nopw), true,
       "echo started; sh -c '%S'"},
      {"a child that ignores INT", key_profile(cat, sshd().user_key), false,
       "trap '' INT; echo started; %S"},
      {"a child that ignores INT and TERM, as root", key_profile(cat, sshd().user_nopw), true,
       "trap '' INT TERM; echo started; %S"},
      {"a child in a session of its own, in the background", key_profile(cat, sshd().user_key),
       false, "setsid %S & echo started; wait"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string sleep = unique_sleep();
    std::string cmd = k.cmd;
    cmd.replace(cmd.find("%S"), 2, sleep);
    Connected c = connect_or_fail(cat, k.profile);
    ASSERT_TRUE(c.conn);
    auto r = run_and_cancel(c, cmd, k.sudo);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "Cancelled");
    // No waiting here: "Cancelled" comes only once the processes are gone.
    EXPECT_EQ(pids_running(sleep), "");
    {
      std::lock_guard lock(c.state->jobs_mutex);
      EXPECT_EQ(c.state->jobs.count("job-cancel"), 0u);
    }
    close_connection(*c.state, c.id);
  }
}

TEST_F(JobCancel, AProcessThatOutlivesTheCancelIsNamedWithItsPid) {
  // The job runs as the user, but started a root process that ignores TERM: the user's cancel
  // cannot end it, and the answer must say that it still runs rather than "Cancelled".
  const std::string sleep = unique_sleep();
  Connected c = connect_or_fail(cat, key_profile(cat, sshd().user_nopw));
  ASSERT_TRUE(c.conn);
  auto r =
      run_and_cancel(c, "echo started; sudo -n sh -c \"trap '' INT TERM; " + sleep + "\"", false);
  const std::string left = pids_running(sleep);
  if (!left.empty()) sh("kill -KILL " + left);
  ASSERT_FALSE(r.ok());
  ASSERT_FALSE(left.empty()) << "the root process should have outlived the cancel";
  EXPECT_THAT(r.error().display(),
              ::testing::HasSubstr("Still running on the server after the cancel:"));
  EXPECT_THAT(r.error().display(),
              ::testing::HasSubstr(left.substr(0, left.find(' ')) + " (" + sleep));
  close_connection(*c.state, c.id);
}

TEST_F(JobCancel, TheCommandKeepsItsExitStatusSignalAndOutput) {
  const std::string kLeadsItsGroup = "set -- $(sed 's/.*) //' /proc/$$/stat); [ \"$3\" = $$ ]";
  // Its own process group costs the command nothing it had: the same pid for $$, its status, a
  // signal that ends it, and standard output byte for byte, also without a final line feed.
  Connected c = connect_or_fail(cat, key_profile(cat, sshd().user_nopw));
  ASSERT_TRUE(c.conn);
  struct Case {
    std::string cmd;
    bool sudo;
    int32_t code;
    std::string out;
  };
  std::vector<Case> cases = {
      {"printf 'a\\nb'; exit 7", false, 7, "a\nb"},
      {"printf 'x'", true, 0, "x"},
      {"kill -TERM $$", true, -1, ""},
      // It leads its process group, with sudo and without.
      {kLeadsItsGroup, false, 0, ""},
      {kLeadsItsGroup, true, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cmd);
    Received got;
    auto r = exec_stream(*c.state, c.id, "job-plain", k.cmd, k.sudo, got.sink());
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, k.code);
    EXPECT_EQ(got.text(), k.out);
  }
  close_connection(*c.state, c.id);
}

}  // namespace
}  // namespace qv::test
