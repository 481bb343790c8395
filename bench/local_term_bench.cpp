// Local terminal figures: output throughput from the shell to the page's sink (pty, reader
// thread, base64 channel scripts, the ordered outbox on the main loop), the same output read
// straight from the pty as the upper bound, and the median keystroke echo time. Prints figures,
// asserts nothing.
//
//   local_term_bench [MiB]     (default 200 for each workload; run from any directory)
//
// Two workloads: `cat` of a file of 100-byte lines (log-like output) and `yes` (2-byte lines,
// where the kernel's output processing of each line feed dominates).
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/page_output.hpp"
#include "local/local_terms.hpp"
#include "local/pty_spawn.hpp"
#include "local/shell_command.hpp"
#include "page_counter.hpp"
#include "shell/event_hub.hpp"
#include "shell/outbox.hpp"

namespace {

using namespace qv;
using bench::Clock;
using bench::PageCounter;
using bench::seconds_since;

struct Page {
  std::shared_ptr<Outbox> outbox = Outbox::create();
  std::shared_ptr<EventHub> events = std::make_shared<EventHub>(outbox);
  PageCounter counter;
  uint64_t next_channel = 1;

  Page() {
    outbox->set_sink([this](std::string script) { counter.receive(script); });
    events->listen("term-exit", 1);
  }
  Channel channel() { return Channel(next_channel++, outbox); }
  // Runs the main loop, as the window does, until `done`.
  template <typename F>
  void run_until(F done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  }
};

void throughput(const std::string& what, const std::string& cmd) {
  Page page;
  auto state = std::make_shared<LocalTermState>();
  ::setenv("SHELL", "/bin/sh", 1);
  Status st = local_term_open(state, "out", 200, 50,
                              term_output_to_page(page.channel(), page.events, "out"));
  if (!st.ok()) {
    std::printf("open failed: %s\n", st.error().display().c_str());
    return;
  }
  auto t0 = Clock::now();
  (void)local_term_write(*state, "out", cmd);
  page.run_until([&] { return page.counter.exits > 0; });
  double s = seconds_since(t0);
  double mb = page.counter.bytes / 1e6;
  std::printf(
      "%-6s core to page: %8.1f MB delivered in %6.2f s = %7.1f MB/s (%llu messages, %.1f KiB "
      "each on average)\n",
      what.c_str(), mb, s, mb / s, static_cast<unsigned long long>(page.counter.messages),
      page.counter.bytes / 1024.0 / std::max<uint64_t>(page.counter.messages, 1));
}

void raw_pty(const std::string& what, const std::string& cmd) {
  ::setenv("SHELL", "/bin/sh", 1);
  auto pty = open_pty(200, 50);
  if (!pty) return;
  auto pid = spawn_on_terminal(login_shell_command(), pty->terminal.get());
  if (!pid) return;
  pty->terminal.reset();
  auto t0 = Clock::now();
  ssize_t ignored = ::write(pty->master.get(), cmd.data(), cmd.size());
  (void)ignored;
  std::vector<char> buf(16384);
  uint64_t bytes = 0;
  for (ssize_t n; (n = ::read(pty->master.get(), buf.data(), buf.size())) > 0;) bytes += n;
  double s = seconds_since(t0);
  abandon_process(*pid);
  std::printf("%-6s raw pty read: %8.1f MB read      in %6.2f s = %7.1f MB/s (upper bound)\n",
              what.c_str(), bytes / 1e6, s, bytes / 1e6 / s);
}

void echo_latency(const char* shell, int keystrokes) {
  Page page;
  auto state = std::make_shared<LocalTermState>();
  ::setenv("SHELL", shell, 1);
  if (!local_term_open(state, "echo", 120, 40,
                       term_output_to_page(page.channel(), page.events, "echo"))
           .ok())
    return;
  // Let the shell come up and settle at its prompt.
  (void)local_term_write(*state, "echo", "echo ready\n");
  page.run_until([&] { return page.counter.bytes > 0; });
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE), ::usleep(2000);

  auto samples = bench::echo_samples(
      page, [&](const char* bytes) { (void)local_term_write(*state, "echo", bytes); }, keystrokes,
      10);
  std::printf("keystroke echo: %-10s median %.3f ms, 95th percentile %.3f ms (%d keys)\n", shell,
              samples[samples.size() / 2], samples[samples.size() * 95 / 100], keystrokes);
  local_term_close(*state, "echo");
  page.run_until([&] { return page.counter.exits > 0; });
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  char dir[] = "/tmp/qv-local-bench-XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  ::setenv("HOME", dir, 1);
  std::string lines = std::string(dir) + "/lines.txt";
  {
    std::string line = "2024-05-01T12:00:00 host service[1234]: ";
    while (line.size() < 99) line += static_cast<char>('a' + line.size() % 26);
    line += '\n';
    std::ofstream out(lines, std::ios::binary);
    for (uint64_t i = 0; i < (megabytes << 20) / line.size(); ++i) out << line;
  }
  std::string cat = "cat " + lines + "; exit\n";
  std::string yes = "yes | head -c " + std::to_string(megabytes << 20) + "; exit\n";
  std::printf("local terminal output, %llu MiB per workload (the terminal adds a CR per line)\n",
              static_cast<unsigned long long>(megabytes));
  throughput("cat", cat);
  raw_pty("cat", cat);
  throughput("yes", yes);
  raw_pty("yes", yes);
  echo_latency("/bin/bash", 500);
  echo_latency("/bin/sh", 500);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
