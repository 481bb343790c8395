#pragma once
// Receives every message the page posts and routes it: the key is checked first, then the
// program's own commands go to the dispatcher and "plugin:GROUP|CMD" to the shell's commands.
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "shell/shell_commands.hpp"

namespace qv {

// Larger messages are refused unread (file contents travel base64 in sftp_write).
inline constexpr size_t kMaxBridgeMessage = 256u << 20;
// The page's arguments are a few levels deep; far deeper messages are refused unread.
inline constexpr size_t kMaxBridgeNesting = 64;

class Bridge {
 public:
  Bridge(std::string key, Dispatcher dispatcher, const ShellCommands& shell, ShellContext& ctx)
      : key_(std::move(key)), dispatcher_(std::move(dispatcher)), shell_(&shell), ctx_(&ctx) {}

  // Main thread. Never throws; every message that carries a call id is answered exactly once.
  // A message without a call id that carries "ack" acknowledges consumed channel bytes and is
  // not answered.
  void on_message(std::string_view text);

 private:
  void complain(const std::string& why);
  void acknowledge(const nlohmann::json& msg);

  std::string key_;
  Dispatcher dispatcher_;
  const ShellCommands* shell_;
  ShellContext* ctx_;
};

}  // namespace qv
