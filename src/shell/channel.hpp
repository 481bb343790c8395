#pragma once
// A per-call channel the page created: the core sends it bytes (onData) or JSON records
// (onProgress). Messages of one channel arrive in the order sent.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include "lib/json.hpp"

#include "lib/flow_gate.hpp"
#include "shell/outbox.hpp"

namespace qv {

// Output that feeds a view (terminals, streamed commands) may run this far ahead of what the
// page has consumed. A megabyte keeps xterm.js busy for the 20-50 ms an acknowledgement takes
// to come back at the 20-40 MB/s it parses, while bounding what is left to draw after Ctrl+C to
// a fraction of a second. Resuming at half of it lets a paused source refill in one run.
inline constexpr FlowMarks kViewOutputMarks{1024 * 1024, 512 * 1024};

class Channel {
 public:
  Channel(uint64_t id, std::shared_ptr<Outbox> outbox) : id_(id), outbox_(std::move(outbox)) {}
  uint64_t id() const { return id_; }
  // This channel with its bytes counted against a gate that the page's acknowledgements open.
  // Whoever reads the source waits on gate() before reading more.
  Channel paced(FlowMarks marks) const;
  const std::shared_ptr<FlowGate>& gate() const { return gate_; }

  void send_bytes(std::span<const uint8_t> bytes) const;
  void send_bytes(std::string_view bytes) const {
    send_bytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  }
  void send_json(const Json& value) const;

 private:
  uint64_t id_;
  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<FlowGate> gate_;
};

}  // namespace qv
