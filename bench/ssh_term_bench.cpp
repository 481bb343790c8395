// SSH terminal figures against the test sshd: output throughput of `cat` of a text file on the
// server to the page's sink (session loop, channel inbox, output pump, base64 channel scripts,
// the ordered outbox on the main loop); OpenSSH's own client reading the same file, without and
// with a pseudo-terminal, as the upper bounds; and the median keystroke echo time of a login
// shell. Prints figures, asserts nothing.
//
//   tests/fixtures/with-keyring.sh tests/fixtures/sshd.sh BUILD/tests/ssh_term/ssh_term_bench [MiB]
//
// The file is MiB (default 100) of base64 text of random bytes, 76-character lines, written to
// the key user's home and removed afterwards. The remote terminal turns each line feed into a
// carriage return and a line feed, so a terminal delivers about 1.3 % more bytes than the file.
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands/page_output.hpp"
#include "page_counter.hpp"
#include "shell/event_hub.hpp"
#include "shell/outbox.hpp"
#include "ssh/registry.hpp"
#include "ssh/ssh_terminal.hpp"
#include "sshd_env.hpp"

namespace {

using namespace qv;
using bench::Clock;
using bench::PageCounter;
using bench::seconds_since;

struct Page {
  std::shared_ptr<Outbox> outbox = Outbox::create();
  std::shared_ptr<EventHub> events = std::make_shared<EventHub>(outbox);
  PageCounter counter;

  Page() {
    outbox->set_sink([this](std::string script) { counter.receive(script); });
    events->listen("term-exit", 1);
  }
  // Runs the main loop, as the window does, until `done`.
  template <typename F>
  void run_until(F done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  }
};

void through_the_core(const std::string& command, test::Catalogue& cat,
                      const ServerProfile& profile) {
  Page page;
  auto state = std::make_shared<SshState>();
  auto info = connect_server(*state, cat.store(), "bench", profile);
  if (!info.ok()) {
    std::printf("connect failed: %s\n", info.error().display().c_str());
    return;
  }
  auto t0 = Clock::now();
  Status st = term_open(state, "bench", "out", 200, 50, command,
                        term_output_to_page(Channel(1, page.outbox), page.events, "out"));
  if (!st.ok()) {
    std::printf("open failed: %s\n", st.error().display().c_str());
    return;
  }
  page.run_until([&] { return page.counter.exits > 0; });
  double s = seconds_since(t0);
  double mb = page.counter.bytes / 1e6;
  std::printf(
      "core to page (pty):        %7.1f MB in %6.2f s = %7.1f MB/s (%llu messages, %.1f KiB "
      "each on average)\n",
      mb, s, mb / s, static_cast<unsigned long long>(page.counter.messages),
      page.counter.bytes / 1024.0 / std::max<uint64_t>(page.counter.messages, 1));
  close_connection(*state, "bench");
}

// Runs OpenSSH's client with its output thrown away; seconds taken, or a negative value when it
// failed.
double time_openssh(const char* tty_option, const std::string& command,
                    const ServerProfile& profile) {
  const auto& e = test::sshd();
  std::string cmd = std::string("ssh ") + tty_option +
                    " -q -o BatchMode=yes -o StrictHostKeyChecking=no "
                    "-o UserKnownHostsFile=/dev/null -i '" +
                    profile.key_path.value_or("") + "' -p " + std::to_string(e.port) + " " +
                    profile.username + "@" + e.host + " '" + command + "' </dev/null >/dev/null";
  auto t0 = Clock::now();
  int rc = std::system(cmd.c_str());
  return rc == 0 ? seconds_since(t0) : -1;
}

// `file_mb` is what the file holds (a pty adds a carriage return per line on top). The core's
// figure starts after its login, so OpenSSH's is also given net of a bare login (`ssh host true`).
void openssh_client(const char* label, const char* tty_option, const std::string& command,
                    const ServerProfile& profile, double file_mb) {
  double login = time_openssh(tty_option, "true", profile);
  double s = time_openssh(tty_option, command, profile);
  if (s < 0 || login < 0) {
    std::printf("%-26s ssh failed\n", label);
    return;
  }
  std::printf("%-26s %7.1f MB in %6.2f s = %7.1f MB/s; net of its %.2f s login %7.1f MB/s\n", label,
              file_mb, s, file_mb / s, login, file_mb / std::max(s - login, 1e-3));
}

void echo_latency(test::Catalogue& cat, const ServerProfile& profile, int keystrokes) {
  Page page;
  auto state = std::make_shared<SshState>();
  if (!connect_server(*state, cat.store(), "echo", profile).ok()) return;
  if (!term_open(state, "echo", "sh", 120, 40, std::nullopt,
                 term_output_to_page(Channel(1, page.outbox), page.events, "sh"))
           .ok())
    return;
  // Let the login shell come up and settle at its prompt.
  (void)term_write(*state, "sh", "echo ready\n");
  page.run_until([&] { return page.counter.bytes > 0; });
  for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE), ::usleep(2000);

  auto samples = bench::echo_samples(
      page, [&](const char* bytes) { (void)term_write(*state, "sh", bytes); }, keystrokes, 20);
  std::printf("SSH keystroke echo (bash): median %.3f ms, 95th percentile %.3f ms (%d keys)\n",
              samples[samples.size() / 2], samples[samples.size() * 95 / 100], keystrokes);
  term_close(*state, "sh");
  page.run_until([&] { return page.counter.exits > 0; });
  close_connection(*state, "echo");
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QV_SSHD_PORT")) {
    std::fprintf(stderr, "run as tests/fixtures/with-keyring.sh tests/fixtures/sshd.sh %s\n",
                 argv[0]);
    return 2;
  }
  int mib = argc > 1 ? std::atoi(argv[1]) : 100;

  test::Catalogue cat;
  cat.trust();
  const std::string user = test::sshd().user_key;
  ServerProfile profile = test::key_profile(cat, user);

  // The file lives in the user's home, owned by the user, so the remote `cat` reads it as any
  // user's file; the name carries our pid so overlapping runs keep apart.
  std::string file = "qv-term-bench-" + std::to_string(::getpid()) + ".txt";
  const passwd* pw = ::getpwnam(user.c_str());
  if (!pw) {
    std::fprintf(stderr, "no user %s\n", user.c_str());
    return 1;
  }
  std::string path = std::string(pw->pw_dir) + "/" + file;
  test::sh("head -c " + std::to_string(mib) + "M /dev/urandom | base64 -w 76 | head -c " +
           std::to_string(mib) + "M > " + path + " && chown " + user + " " + path);
  double file_mb = static_cast<double>(static_cast<uint64_t>(mib) << 20) / 1e6;
  std::string command = "cat " + file;
  std::printf("workload: %s (%.1f MB of base64 text, 76-character lines)\n", command.c_str(),
              file_mb);

  for (int run = 0; run < 3; ++run) {
    through_the_core(command, cat, profile);
    openssh_client("OpenSSH ssh -T > /dev/null", "-T", command, profile, file_mb);
    openssh_client("OpenSSH ssh -tt > /dev/null", "-tt", command, profile, file_mb);
  }
  echo_latency(cat, profile, 200);

  test::sh("rm -f " + path);
  return 0;
}
