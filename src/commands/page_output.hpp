#pragma once
// Connects a terminal's output to the page: bytes on the open call's channel, the end as the
// term-exit event queued after the channel's last bytes.
#include <memory>
#include <string>

#include "lib/term_output.hpp"
#include "shell/channel.hpp"
#include "shell/event_hub.hpp"

namespace qv {

// Paced when `on_data` is (the page then acknowledges what its view has consumed). Without
// `events` the end is not announced.
TermOutput term_output_to_page(const Channel& on_data, std::shared_ptr<EventHub> events,
                               std::string term_id);

}  // namespace qv
