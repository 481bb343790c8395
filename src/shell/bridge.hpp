#pragma once
// Receives every message the page posts and routes it: the key is checked first, then the
// program's own commands go to the dispatcher and "plugin:GROUP|CMD" to the shell's commands.
#include <string>
#include <string_view>

#include <memory>

#include "shell/command_message.hpp"
#include "shell/outbox.hpp"
#include "shell/shell_commands.hpp"

namespace qv {

// Larger messages are refused unread (file contents travel base64 in sftp_write).
inline constexpr size_t kMaxBridgeMessage = 256u << 20;
// The page's arguments are a few levels deep; far deeper messages are refused unread.
inline constexpr size_t kMaxBridgeNesting = 64;

class Bridge {
 public:
  // Answers and complaints go through `outbox`; the program's own commands to `dispatch`.
  Bridge(std::string key, std::shared_ptr<Outbox> outbox, CommandDispatch dispatch,
         const ShellCommands& shell, ShellContext& ctx)
      : key_(std::move(key)),
        outbox_(std::move(outbox)),
        dispatch_(std::move(dispatch)),
        shell_(&shell),
        ctx_(&ctx) {}

  // Main thread. Never throws; every message that carries a call id is answered exactly once.
  // A message without a call id that carries "ack" acknowledges consumed channel bytes and is
  // not answered.
  void on_message(std::string_view text);

 private:
  void complain(const std::string& why);
  void acknowledge(const nlohmann::json& msg);

  std::string key_;
  std::shared_ptr<Outbox> outbox_;
  CommandDispatch dispatch_;
  const ShellCommands* shell_;
  ShellContext* ctx_;
};

}  // namespace qv
