#pragma once
// The one path from the core back to the page. Answers, channel messages and events are queued
// here from any thread and delivered on the main loop as scripts.
//
// Two kinds of traffic share it. Control traffic (answers, events) is small and goes first.
// Channel messages queue per channel ("lanes") and are taken in turns, so one flooding terminal
// neither delays an answer nor starves another terminal. Each lane keeps its own order, and a
// control message that must follow a channel's output (a command's answer after its stream, a
// terminal's end after its last bytes) waits for exactly what was queued on that channel before
// it. A script carries at most about kBatchBytes and at most kMaxInFlight scripts are handed to
// the page before it has run them, so the page always gets a turn for input in between.
#include <glib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/flow_gate.hpp"

namespace qv {

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  // Runs the script and returns when it has run.
  using Sink = std::function<void(std::string script)>;
  // Starts the script; `done` is called (on the main loop) once it has run.
  using AsyncSink = std::function<void(std::string script, std::function<void()> done)>;

  static constexpr size_t kBatchBytes = 256 * 1024;
  static constexpr size_t kLaneTurnBytes = 64 * 1024;
  static constexpr int kMaxInFlight = 2;
  static constexpr size_t kJoinBytes = 48 * 1024;

  // Deliveries run on `ctx` (the default main context when null).
  static std::shared_ptr<Outbox> create(GMainContext* ctx = nullptr);
  ~Outbox();

  // Main thread. Until a sink is set, scripts wait in the queue.
  void set_sink(Sink sink);
  void set_async_sink(AsyncSink sink);

  // Any thread. Control traffic.
  void push(std::string script);
  // Any thread. A message of the channel `lane`.
  void push_to(uint64_t lane, std::string script);
  // Any thread. Bytes for the channel `lane`, delivered as its byte message. Bytes that follow
  // others of the lane still waiting join them in one message (up to kJoinBytes), so a source
  // that hands on small reads costs the page one call per turn rather than one per read.
  void push_bytes(uint64_t lane, std::span<const uint8_t> bytes);
  // Any thread. Control traffic that must follow what is queued now on each of `lanes`.
  void push_after(std::span<const uint64_t> lanes, std::string script);

  // Main thread: hands what is queued to the sink now, as far as scripts in flight allow (with a
  // synchronous sink: everything).
  void flush();

  // Any thread. Paces the channel's bytes by the page's acknowledgements; the gate stays
  // registered while someone holds it.
  std::shared_ptr<FlowGate> pace(uint64_t channel, FlowMarks marks);
  // Any thread. The page has consumed `bytes` of the channel; unknown channels are ignored.
  void acknowledge(uint64_t channel, size_t bytes);

  // Bytes of scripts waiting to be delivered (for tests and benchmarks).
  size_t queued_bytes() const;

 private:
  struct Item {
    uint64_t seq;
    std::string script;  // or, for a byte message, its bytes: the script is written when sent
    bool bytes = false;
  };
  struct Lane {
    std::deque<Item> items;
    // Control messages wait for this lane up to these sequence numbers; items after them must
    // not pass the waiting message.
    std::multiset<uint64_t> barriers;
  };
  struct Control {
    std::string script;
    std::vector<std::pair<uint64_t, uint64_t>> after;  // lane, last sequence number to wait for
  };

  explicit Outbox(GMainContext* ctx);
  void set_sink_locked(AsyncSink sink);
  void schedule_locked();
  static gboolean on_idle(gpointer data);
  // One script's worth of messages, or none when nothing can go; the script is written from
  // them outside the lock.
  std::vector<std::pair<uint64_t, Item>> take_batch_locked();
  bool control_ready_locked(const Control& c) const;
  void release_barriers_locked(const Control& c);
  bool has_work_locked() const;
  // False when nothing could go (no sink, too much in flight, nothing queued).
  bool deliver_one();
  void delivered(uint64_t generation);

  GMainContext* ctx_;
  mutable std::mutex m_;
  std::deque<Control> control_;
  std::unordered_map<uint64_t, Lane> lanes_;
  std::deque<uint64_t> turns_;  // lanes with items, in the order they get their turn
  uint64_t next_seq_ = 1;
  size_t queued_bytes_ = 0;
  bool scheduled_ = false;
  int in_flight_ = 0;
  uint64_t generation_ = 0;  // a new sink forgets the old one's scripts in flight
  AsyncSink sink_;

  std::mutex flows_m_;
  std::unordered_map<uint64_t, std::weak_ptr<FlowGate>> flows_;
};

}  // namespace qv
