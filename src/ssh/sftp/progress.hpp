#pragma once
// Progress records of a transfer, throttled to one per 150 ms of transfer time plus the final
// record.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/json.hpp"

namespace qv {

struct Progress {
  uint64_t transferred = 0;
  uint64_t total = 0;
  std::string file;
  bool done = false;
};

// Where records go: the call's onProgress channel. Failures to deliver are the sink's business.
using ProgressSink = std::function<void(const Json&)>;

// The record in its wire form: keys in the documented order.
Json progress_json(const Progress& p);
void send_progress(const ProgressSink& sink, const Progress& p);

struct ProgressReporter {
  using Clock = std::chrono::steady_clock;
  ProgressReporter(uint64_t total, ProgressSink sink)
      : total(total), sink(std::move(sink)), last_sent(Clock::now() - std::chrono::seconds(1)) {}
  uint64_t total;
  uint64_t transferred = 0;
  ProgressSink sink;
  Clock::time_point last_sent;
};

void report_progress(ProgressReporter& r, uint64_t n, const std::string& file);
// The final record of a successful transfer.
void send_final_progress(const ProgressReporter& r);

}  // namespace qv
