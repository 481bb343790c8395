/*
 * Counts transferred bytes and passes JSON records to an optional sink, dropping those that come
 * too soon after the last.
 */
#include "ssh/sftp/progress.hpp"

namespace qv {

Json progress_json(const Progress& p) {
  Json j = Json::object();
  j["transferred"] = p.transferred;
  j["total"] = p.total;
  j["file"] = p.file;
  j["done"] = p.done;
  return j;
}

void send_progress(const ProgressSink& sink, const Progress& p) {
  if (sink) sink(progress_json(p));
}

void report_progress(ProgressReporter& r, uint64_t n, const std::string& file) {
  r.transferred += n;
  auto now = ProgressReporter::Clock::now();
  // Skipped bytes stay counted and show up in the next record. last_sent starts a second in the
  // past, so the first report passes.
  if (now < r.last_sent || now - r.last_sent <= std::chrono::milliseconds(150)) return;
  r.last_sent = ProgressReporter::Clock::now();
  send_progress(r.sink, {r.transferred, r.total, file, false});
}

void send_final_progress(const ProgressReporter& r) {
  send_progress(r.sink, {r.total, r.total, "", true});
}

}  // namespace qv
