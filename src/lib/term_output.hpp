#pragma once
// Where a terminal's output goes: plain callbacks, so that the layers running terminals know
// nothing of who consumes the output (the command layer connects them to the page).
#include <functional>
#include <memory>
#include <string_view>

#include "lib/flow_gate.hpp"

namespace qv {

struct TermOutput {
  // Each chunk of output, in order, from the terminal's one reader thread.
  std::function<void(std::string_view)> data;
  // Once, after the last chunk and after the terminal has left its map (null: nobody listens).
  std::function<void()> ended;
  // Counts what `data` hands on and opens on the consumer's acknowledgements; the reader waits
  // on it before reading more (null: unpaced).
  std::shared_ptr<FlowGate> pace;
};

}  // namespace qv
