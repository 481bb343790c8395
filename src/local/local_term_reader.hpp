#pragma once
// The one thread per local terminal that forwards its output and announces its end.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "lib/fd.hpp"
#include "lib/term_output.hpp"
#include "local/local_term_state.hpp"

namespace qv {

// What the reader owns; none of it is reachable from the map, so the reader ends only when the
// terminal's output does.
struct LocalTermReader {
  UniqueFd output;
  TermOutput on_output;
  pid_t shell;
  std::shared_ptr<LocalTermState> state;
  std::string term_id;
  uint64_t serial;
};

void local_terminal_reader_loop(LocalTermReader r);

// Removes the entry under `term_id` only when it is the terminal numbered `serial`; an entry
// opened later under the same id stays. The removed terminal is handed back so that its release
// (which writes to the terminal) happens outside the map's lock.
std::shared_ptr<LocalTerminal> take_local_terminal(LocalTermState& state,
                                                   const std::string& term_id, uint64_t serial);

}  // namespace qv
