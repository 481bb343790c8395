/*
 * Looks up shell commands by name and hands each handler the Reply to answer, now or later.
 */
#include "shell/shell_commands.hpp"

#include "shell/permissions.hpp"

namespace qv {

void ShellCommands::add(std::string name, Handler h) {
  handlers_[std::move(name)] = std::move(h);
}

void ShellCommands::call(ShellContext& ctx, std::string_view name, const nlohmann::json& args,
                         Reply reply) const {
  // Checked before the lookup, so a registered handler cannot run without permission.
  if (!shell_command_permitted(name)) {
    reply.reject("plugin:" + std::string(name) + " is not allowed");
    return;
  }
  auto it = handlers_.find(name);
  // Returning is enough here, as the Reply is already settled.
  if (it == handlers_.end()) {
    reply.reject("plugin:" + std::string(name) + " is not available in this application");
    return;
  }
  it->second(ctx, args, std::move(reply));
}

}  // namespace qv
