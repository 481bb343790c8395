#pragma once
// What the benchmarks use of the page: a sink that counts what the core sends it.
#include <chrono>
#include <cstdint>
#include <string>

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

}  // namespace qv::bench
