#pragma once
// Fast typing as the page sends it: one command line in many small write calls, each dispatched
// as its own call with its own answer, the way the bridge hands them to the pool.
#include <cstddef>
#include <string>

#include "commands/command_table.hpp"

namespace qv::testing {

struct WriteBurst {
  std::string expected;  // what the shell prints as "[burst]=..." when the pieces kept their order
  size_t calls = 0;      // the answers to wait for
};

// `command` is the terminal's write command ("local_term_write", "term_write").
WriteBurst dispatch_write_burst(const Dispatcher& d, const std::string& command,
                                const std::string& term_id);

}  // namespace qv::testing
