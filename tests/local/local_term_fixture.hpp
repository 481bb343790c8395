#pragma once
// A private home directory, an explicit SHELL, a recording page and helpers to drive shells
// through the local terminal commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/page_output.hpp"
#include "local/local_terms.hpp"
#include "page_recorder.hpp"

namespace qv::testing {

struct OpenTerm {
  std::string id;
  uint64_t channel;
};

class LocalTermTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens with SHELL as currently set; fails the test when the open fails.
  OpenTerm open(const std::string& id, uint32_t cols = 80, uint32_t rows = 24);
  void type(const OpenTerm& t, const std::string& line);
  // Waits for "[key]=value" printed on the terminal (at or after byte `from`).
  std::string await_value(const OpenTerm& t, const std::string& key, size_t from = 0);
  // Waits until `id` has been announced at least `count` times.
  void await_exits(const std::string& id, size_t count = 1);

  // Environment changes undone after the test.
  void set_env(const char* name, const std::optional<std::string>& value);

  std::string home_;
  PageRecorder page_;
  std::shared_ptr<LocalTermState> state_ = std::make_shared<LocalTermState>();
  std::vector<OpenTerm> opened_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace qv::testing
