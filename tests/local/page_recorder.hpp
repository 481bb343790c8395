#pragma once
// Stands in for the page: receives what the core sends through the ordered outbox path (channel
// bytes and term-exit events) and keeps it in arrival order.
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/channel.hpp"
#include "shell/event_hub.hpp"
#include "shell/outbox.hpp"

namespace qv::testing {

struct PageMessage {
  enum class Kind { Data, TermExit, Answer };
  Kind kind;
  uint64_t channel = 0;  // Data
  std::string bytes;     // Data
  std::string term_id;   // TermExit
  uint64_t call_id = 0;  // Answer
  bool ok = false;       // Answer
};

class PageRecorder {
 public:
  PageRecorder();
  ~PageRecorder();
  PageRecorder(const PageRecorder&) = delete;
  PageRecorder& operator=(const PageRecorder&) = delete;

  const std::shared_ptr<Outbox>& outbox() const { return outbox_; }
  const std::shared_ptr<EventHub>& events() const { return events_; }
  Channel new_channel();

  // Runs deliveries for `d`.
  void run_for(std::chrono::milliseconds d);
  // Runs deliveries until `done` holds or `timeout` passes; answers `done()`.
  bool wait_for(const std::function<bool()>& done,
                std::chrono::seconds timeout = std::chrono::seconds(60));

  const std::vector<PageMessage>& messages() const { return messages_; }
  // Every byte received on the channel, in order.
  const std::string& output(uint64_t channel) const;
  std::vector<size_t> chunk_sizes(uint64_t channel) const;
  size_t exits(const std::string& term_id) const;
  // Calls answered, and how many of them were refused.
  size_t answers() const;
  size_t refusals() const;

  // The value printed as "[key]=value" on the channel at or after byte `from`, once its line
  // has ended.
  std::optional<std::string> value(uint64_t channel, const std::string& key, size_t from = 0) const;

 private:
  void receive(const std::string& script);
  void receive_one(std::string_view call);

  GMainContext* ctx_;
  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<EventHub> events_;
  uint64_t next_channel_ = 100;
  std::vector<PageMessage> messages_;
  std::vector<std::pair<uint64_t, std::string>> outputs_;
};

}  // namespace qv::testing
