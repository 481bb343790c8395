#pragma once
// Paces one source of output by what its reader has confirmed consuming. The source counts what
// it hands on; the reader acknowledges what it has consumed. Once the bytes handed on but not yet
// acknowledged reach the high mark the gate closes, and it opens again only when they have
// fallen to the low mark, so a paused source resumes with room for a good run rather than a
// byte at a time. Nothing is dropped here: a closed gate only makes the source wait.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace qv {

struct FlowMarks {
  size_t high;
  size_t low;
};

class FlowGate {
 public:
  explicit FlowGate(FlowMarks marks) : marks_(marks) {}

  // Source side: bytes handed on towards the reader.
  void sent(size_t n);
  // Reader side: bytes consumed. More than is outstanding counts as all of it.
  void acknowledged(size_t n);
  // Waits while the gate is closed. With `stop`, the wait ends (answering false) as soon as
  // stop() holds; wake() makes a waiting source look at stop() again.
  bool wait_open(const std::function<bool()>& stop = {});
  void wake();
  // The reader is gone: the gate stays open from now on and acknowledgements are not needed.
  void release();

  bool released() const;
  bool paused() const;
  size_t unacknowledged() const;
  FlowMarks marks() const { return marks_; }

 private:
  const FlowMarks marks_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  size_t outstanding_ = 0;
  bool paused_ = false;
  bool released_ = false;
};

}  // namespace qv
