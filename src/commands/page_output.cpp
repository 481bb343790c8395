/*
 * Builds the callbacks that carry a terminal's bytes and its end to the page.
 */
#include "commands/page_output.hpp"

namespace qv {

TermOutput term_output_to_page(const Channel& on_data, std::shared_ptr<EventHub> events,
                               std::string term_id) {
  TermOutput out;
  out.data = [on_data](std::string_view bytes) { on_data.send_bytes(bytes); };
  // The channel's id is copied here, so the closure can queue the event behind that channel's
  // bytes.
  if (events)
    out.ended = [events = std::move(events), id = std::move(term_id), after = on_data.id()] {
      events->emit_after("term-exit", Json(id), after);
    };
  out.pace = on_data.gate();
  return out;
}

}  // namespace qv
