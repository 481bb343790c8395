#pragma once
// Local terminals by id: the shared state of the local terminal commands.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "local/local_terminal.hpp"

namespace qv {

struct LocalTermState {
  // Held only for one lookup, insertion or removal; never across I/O or a wait.
  std::mutex m;
  std::map<std::string, std::shared_ptr<LocalTerminal>, std::less<>> terminals;
  uint64_t next_serial = 1;
};

}  // namespace qv
