#include "local/local_term_reader.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qv {

std::shared_ptr<LocalTerminal> take_local_terminal(LocalTermState& state,
                                                   const std::string& term_id, uint64_t serial) {
  std::lock_guard lock(state.m);
  auto it = state.terminals.find(term_id);
  if (it == state.terminals.end() || it->second->serial() != serial) return nullptr;
  auto removed = std::move(it->second);
  state.terminals.erase(it);
  return removed;
}

void local_terminal_reader_loop(LocalTermReader r) {
  std::vector<char> buf(16384);
  const std::shared_ptr<FlowGate>& gate = r.on_output.pace;
  for (;;) {
    // While the view is behind, the master is not read: the terminal's buffer fills and the
    // kernel makes the shell's programs wait on their writes.
    if (gate) gate->wait_open();
    ssize_t n = ::read(r.output.get(), buf.data(), buf.size());
    if (n > 0) {
      // A closed view reads nothing more; what a shell that outlives its hang-up still prints
      // is read (so that its end is seen) but not kept.
      if (gate && gate->released()) continue;
      r.on_output.data({buf.data(), static_cast<size_t>(n)});
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // End of output: once the shell and everything it left on the terminal are gone, the
    // controlling side reads an I/O error.
    break;
  }
  while (::waitpid(r.shell, nullptr, 0) < 0 && errno == EINTR) {
  }
  take_local_terminal(*r.state, r.term_id, r.serial).reset();
  // After the terminal's last output and after it has left the map.
  if (r.on_output.ended) r.on_output.ended();
}

}  // namespace qv
