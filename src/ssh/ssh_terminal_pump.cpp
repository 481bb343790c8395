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

void ssh_terminal_pump(SshTermPump p) {
  const std::shared_ptr<FlowGate>& gate = p.output.pace;
  for (;;) {
    // While the view is behind, the channel's inbox is not drained: it fills, the window closes
    // and the server stops sending. The connection's other channels go on.
    if (gate) gate->wait_open();
    ChannelEvent ev = p.channel->next();
    if (ev.kind == ChannelEvent::Kind::Closed) break;  // closed, or the session ended
    // A closed view reads nothing more.
    if (ev.kind == ChannelEvent::Kind::Data && !(gate && gate->released())) p.output.data(ev.data);
    // End of file, exit status and exit signal: the close that follows ends the terminal.
  }
  take_ssh_terminal(*p.state, p.term_id, p.channel.get()).reset();
  // Announced only after the entry has gone, so a write answering after it cannot succeed.
  if (p.output.ended) p.output.ended();
}

}  // namespace qv
