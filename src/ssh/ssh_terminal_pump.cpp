#include "ssh/ssh_terminal_pump.hpp"

#include <utility>

namespace qv {

std::shared_ptr<RemoteChannel> take_ssh_terminal(SshState& state, const std::string& term_id,
                                                 const RemoteChannel* channel) {
  std::lock_guard lock(state.terminals_mutex);
  auto it = state.terminals.find(term_id);
  if (it == state.terminals.end() || it->second.writer.get() != channel) return nullptr;
  auto removed = std::move(it->second.writer);
  state.terminals.erase(it);
  return removed;
}

void emit_term_exit(EventHub& events, const std::string& term_id) {
  events.emit("term-exit", Json(term_id));
}

void ssh_terminal_pump(SshTermPump p) {
  for (;;) {
    ChannelEvent ev = p.channel->next();
    if (ev.kind == ChannelEvent::Kind::Closed) break;  // closed, or the session ended
    if (ev.kind == ChannelEvent::Kind::Data) p.on_data.send_bytes(ev.data);
    // End of file, exit status and exit signal: the close that follows ends the terminal.
  }
  take_ssh_terminal(*p.state, p.term_id, p.channel.get()).reset();
  // Emitted only after the entry has gone, so a write answering after the event cannot succeed.
  if (p.events) emit_term_exit(*p.events, p.term_id);
}

}  // namespace qv
