#include "shell/event_hub.hpp"

#include "shell/page_calls.hpp"

namespace qv {

void EventHub::listen(const std::string& event, uint64_t handler_id) {
  std::lock_guard lock(m_);
  listeners_[event].insert(handler_id);
}

void EventHub::unlisten(const std::string& event, uint64_t handler_id) {
  std::lock_guard lock(m_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(handler_id);
  if (it->second.empty()) listeners_.erase(it);
}

void EventHub::emit(std::string_view event, const Json& payload) {
  // Pushing under the lock keeps two emits from interleaving their handlers out of order.
  std::lock_guard lock(m_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  for (uint64_t id : it->second) outbox_->push(event_script(id, event, payload));
}

}  // namespace qv
