#include "shell/channel.hpp"

#include "shell/page_calls.hpp"

namespace qv {

Channel Channel::paced(FlowMarks marks) const {
  Channel c(id_, outbox_);
  c.gate_ = outbox_->pace(id_, marks);
  return c;
}

void Channel::send_bytes(std::span<const uint8_t> bytes) const {
  // Counted before it can reach the page, so that no acknowledgement overtakes the count.
  if (gate_) gate_->sent(bytes.size());
  outbox_->push_bytes(id_, bytes);
}

void Channel::send_json(const Json& value) const {
  outbox_->push_to(id_, channel_json_script(id_, value));
}

}  // namespace qv
