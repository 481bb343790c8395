#pragma once
// Application events towards the page. The page registers handlers with event|listen; emit()
// sends the payload to each handler of the event through the ordered path, so an event never
// overtakes output queued before it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include "lib/json.hpp"

#include "shell/outbox.hpp"

namespace qv {

class EventHub {
 public:
  explicit EventHub(std::shared_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}

  void listen(const std::string& event, uint64_t handler_id);
  void unlisten(const std::string& event, uint64_t handler_id);
  // Any thread.
  void emit(std::string_view event, const Json& payload);
  // As emit(), after every message queued so far on the channel `after` (a terminal's end after
  // its last output).
  void emit_after(std::string_view event, const Json& payload, uint64_t after);

 private:
  void emit_ordered(std::string_view event, const Json& payload, std::span<const uint64_t> after);

  std::shared_ptr<Outbox> outbox_;
  std::mutex m_;
  std::map<std::string, std::set<uint64_t>, std::less<>> listeners_;
};

}  // namespace qv
