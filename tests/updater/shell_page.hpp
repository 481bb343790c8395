#pragma once
// Calls shell commands the way the bridge does and reads back what the page would receive: the
// answer of each call and the JSON messages of each channel.
#include <glib.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "shell/outbox.hpp"
#include "shell/shell_commands.hpp"

namespace qv::testing {

class ShellPage {
 public:
  ShellPage();
  ~ShellPage();
  ShellPage(const ShellPage&) = delete;
  ShellPage& operator=(const ShellPage&) = delete;

  ShellCommands& shell() { return shell_; }
  ShellContext& context() { return ctx_; }
  // Runs the call and the loop until it is answered: {ok, value}.
  std::pair<bool, nlohmann::json> call(const std::string& name, const nlohmann::json& args);
  // The same in two steps, for calls that other calls act on while they run.
  uint64_t start(const std::string& name, const nlohmann::json& args);
  std::pair<bool, nlohmann::json> answer(uint64_t call);
  // Runs the loop until `done` holds (false after two minutes without).
  bool run_until(const std::function<bool()>& done);
  // A channel marker as the page passes it, and later what arrived on it.
  nlohmann::json new_channel() { return {{"__qvChannel", ++next_channel_}}; }
  std::vector<nlohmann::json> channel(const nlohmann::json& marker) const;

 private:
  void receive(const std::string& script);
  GMainContext* loop_ctx_;
  std::shared_ptr<Outbox> outbox_;
  ShellCommands shell_;
  ShellContext ctx_;
  uint64_t next_call_ = 0, next_channel_ = 0;
  std::vector<std::pair<uint64_t, std::pair<bool, nlohmann::json>>> answers_;
  std::vector<std::pair<uint64_t, nlohmann::json>> channel_messages_;
};

}  // namespace qv::testing
