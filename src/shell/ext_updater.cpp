// Update checks arrive with their own work; until then every updater command says so plainly.
#include "shell/shell_commands.hpp"

namespace qv {

void register_updater_extension(ShellCommands& s) {
  for (const char* cmd :
       {"updater|check", "updater|download", "updater|download_and_install", "updater|install"}) {
    s.add(cmd, [](ShellContext&, const nlohmann::json&, Reply r) {
      r.reject("Updates are not available in this version");
    });
  }
}

}  // namespace qv
