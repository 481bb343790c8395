// SSH terminal figures: output throughput from a remote program on the test sshd to the page's
// sink (session loop, channel inbox, output pump, base64 channel scripts, the ordered outbox on
// the main loop), and OpenSSH's own client reading the same output with a pseudo-terminal as the
// reference. Prints figures, asserts nothing.
//
//   tests/fixtures/with-keyring.sh tests/fixtures/sshd.sh BUILD/tests/ssh_term/ssh_term_bench [MiB]
//
// The workload is `head -c MiB /dev/zero | base64` (default 100 MiB of input): 76-character
// lines, each line feed turned into a carriage return and a line feed by the remote terminal.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/event_hub.hpp"
#include "shell/outbox.hpp"
#include "ssh/registry.hpp"
#include "ssh/ssh_terminal.hpp"
#include "sshd_env.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qv;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The page's side, reduced to counting: decoded bytes of channel messages and term-exit events.
struct PageCounter {
  uint64_t bytes = 0;
  uint64_t messages = 0;
  uint64_t exits = 0;

  void receive(const std::string& script) {
    static const std::string data_call = "__QV__.b(";
    static const std::string exit_call = "__QV__.e(";
    for (size_t pos = 0; (pos = script.find("__QV__.", pos)) != std::string::npos;) {
      if (script.compare(pos, data_call.size(), data_call) == 0) {
        size_t open = script.find('"', pos);
        size_t close = script.find('"', open + 1);
        size_t len = close - open - 1;
        size_t pad = len >= 1 && script[close - 1] == '=' ? (script[close - 2] == '=' ? 2 : 1) : 0;
        bytes += len / 4 * 3 - pad;
        ++messages;
        pos = close;
      } else {
        if (script.compare(pos, exit_call.size(), exit_call) == 0) ++exits;
        pos += 7;
      }
    }
  }
};

void through_the_core(const std::string& command, test::Catalogue& cat,
                      const ServerProfile& profile) {
  auto outbox = Outbox::create();
  auto events = std::make_shared<EventHub>(outbox);
  PageCounter counter;
  outbox->set_sink([&](std::string script) { counter.receive(script); });
  events->listen("term-exit", 1);

  auto state = std::make_shared<SshState>();
  auto info = connect_server(*state, cat.store(), "bench", profile);
  if (!info.ok()) {
    std::printf("connect failed: %s\n", info.error().display().c_str());
    return;
  }
  auto t0 = Clock::now();
  Status st = term_open(state, events, "bench", "out", 200, 50, command, Channel(1, outbox));
  if (!st.ok()) {
    std::printf("open failed: %s\n", st.error().display().c_str());
    return;
  }
  while (counter.exits == 0) g_main_context_iteration(nullptr, TRUE);
  double s = seconds_since(t0);
  double mb = counter.bytes / 1e6;
  std::printf(
      "SSH terminal to page:  %8.1f MB in %6.2f s = %7.1f MB/s (%llu messages, %.1f KiB each on "
      "average)\n",
      mb, s, mb / s, static_cast<unsigned long long>(counter.messages),
      counter.bytes / 1024.0 / std::max<uint64_t>(counter.messages, 1));
  close_connection(*state, "bench");
}

void openssh_client(const std::string& command, const ServerProfile& profile) {
  const auto& e = test::sshd();
  std::string cmd =
      "ssh -tt -q -o BatchMode=yes -o StrictHostKeyChecking=no "
      "-o UserKnownHostsFile=/dev/null -i '" +
      profile.key_path.value_or("") + "' -p " + std::to_string(e.port) + " " + profile.username +
      "@" + e.host + " '" + command + "' | wc -c";
  auto t0 = Clock::now();
  std::string out = test::sh(cmd);
  double s = seconds_since(t0);
  double mb = std::strtod(out.c_str(), nullptr) / 1e6;
  std::printf("OpenSSH ssh -tt | wc:  %8.1f MB in %6.2f s = %7.1f MB/s (reference)\n", mb, s,
              mb / s);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QV_SSHD_PORT")) {
    std::fprintf(stderr, "run as tests/fixtures/with-keyring.sh tests/fixtures/sshd.sh %s\n",
                 argv[0]);
    return 2;
  }
  int mib = argc > 1 ? std::atoi(argv[1]) : 100;
  std::string command = "head -c " + std::to_string(mib) + "M /dev/zero | base64";
  std::printf("workload: %s\n", command.c_str());

  test::Catalogue cat;
  cat.trust();
  ServerProfile profile = test::key_profile(cat, test::sshd().user_key);
  for (int run = 0; run < 3; ++run) {
    through_the_core(command, cat, profile);
    openssh_client(command, profile);
  }
  return 0;
}
