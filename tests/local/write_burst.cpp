#include "write_burst.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qv::testing {

WriteBurst dispatch_write_burst(const Dispatcher& d, const std::string& command,
                                const std::string& term_id) {
  // Short enough for a terminal still in line mode (4095 bytes) before the shell's editor starts.
  constexpr int kPieces = 300;
  WriteBurst burst;
  auto send = [&](std::string data) {
    CommandMessage msg{command,
                       {{"termId", term_id}, {"data", std::move(data)}},
                       Reply(d.outbox, 1000 + burst.calls)};
    ++burst.calls;
    EXPECT_TRUE(dispatch_command(d, msg)) << command;
  };
  send("printf '[%s]=%s\\n' burst \"");
  for (int i = 0; i < kPieces; ++i) {
    std::string piece = std::to_string(i) + ",";
    burst.expected += piece;
    send(std::move(piece));
  }
  send("\"\n");
  return burst;
}

}  // namespace qv::testing
