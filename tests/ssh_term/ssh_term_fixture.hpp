#pragma once
#include <chrono>
// A key login to the test sshd, a recording page and helpers to drive SSH terminals.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/page_output.hpp"
#include "page_recorder.hpp"
#include "ssh/ssh_terminal.hpp"
#include "sshd_env.hpp"

namespace qv::test {

struct OpenTerm {
  std::string id;
  uint64_t channel;
};

class SshTermTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Disconnects, which ends every terminal still open, and waits for their announcements.
  void TearDown() override;

  // Opens on the fixture's connection; fails the test when the open fails.
  OpenTerm open(const std::string& id, std::optional<std::string> command = std::nullopt,
                uint32_t cols = 80, uint32_t rows = 24);
  void type(const OpenTerm& t, const std::string& text);
  // Waits for "[key]=value" printed on the terminal (at or after byte `from`).
  std::string await_value(const OpenTerm& t, const std::string& key, size_t from = 0);
  // Waits until `id` has been announced at least `count` times.
  void await_exits(const std::string& id, size_t count = 1,
                   std::chrono::seconds timeout = std::chrono::seconds(60));
  bool registered(const std::string& id);
  // The last output came before the one announcement of the terminal.
  void expect_output_then_one_exit(const OpenTerm& t);

  Catalogue cat_;
  ServerProfile profile_;
  Connected c_;
  qv::testing::PageRecorder page_;
  std::vector<OpenTerm> opened_;
};

}  // namespace qv::test
