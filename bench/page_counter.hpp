#pragma once
// What the benchmarks use of the page: a sink that counts what the core sends it.
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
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

// Keystroke echo in milliseconds, sorted: `write` sends bytes to a terminal whose output reaches
// `page`; every 50 keys the line is erased (Ctrl-U) so it never wraps, and that redraw is not
// measured.
template <typename Page, typename Write>
std::vector<double> echo_samples(Page& page, Write write, int keystrokes, int settle_turns) {
  std::vector<double> samples;
  for (int i = 0; i < keystrokes; ++i) {
    uint64_t before = page.counter.bytes;
    auto t0 = Clock::now();
    write("a");
    page.run_until([&] { return page.counter.bytes > before; });
    samples.push_back(seconds_since(t0) * 1e3);
    if (i % 50 == 49) {
      uint64_t b = page.counter.bytes;
      write("\x15");
      page.run_until([&] { return page.counter.bytes > b; });
      for (int k = 0; k < settle_turns; ++k)
        g_main_context_iteration(nullptr, FALSE), ::usleep(1000);
    }
  }
  std::sort(samples.begin(), samples.end());
  return samples;
}

}  // namespace qv::bench
