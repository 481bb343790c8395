/*
 * Keeps the page's handler ids per event name and turns an emitted event into one script per
 * handler, queued in the outbox. The same mutex covers the table and the queuing, so a handler
 * removed before an emit takes the lock gets nothing from it.
 */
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
  // Dropping the emptied entry keeps the table to events that have a listener.
  if (it->second.empty()) listeners_.erase(it);
}

void EventHub::emit(std::string_view event, const Json& payload) {
  emit_ordered(event, payload, {});
}

void EventHub::emit_after(std::string_view event, const Json& payload, uint64_t after) {
  emit_ordered(event, payload, std::span<const uint64_t>(&after, 1));
}

void EventHub::emit_ordered(std::string_view event, const Json& payload,
                            std::span<const uint64_t> after) {
  // Pushing under the lock keeps two emits from interleaving their handlers out of order.
  std::lock_guard lock(m_);
  auto it = listeners_.find(event);
  // An event nobody listens to is dropped, not kept for later listeners.
  if (it == listeners_.end()) return;
  for (uint64_t id : it->second) outbox_->push_after(after, event_script(id, event, payload));
}

}  // namespace qv
