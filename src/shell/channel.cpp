#include "shell/channel.hpp"

#include "shell/page_calls.hpp"

namespace qv {

void Channel::send_bytes(std::span<const uint8_t> bytes) const {
  outbox_->push(channel_bytes_script(id_, bytes));
}

void Channel::send_json(const Json& value) const {
  outbox_->push(channel_json_script(id_, value));
}

}  // namespace qv
