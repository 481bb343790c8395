#include "commands/register.hpp"

namespace qv {

void register_ssh_commands(CommandTable&) {}

}  // namespace qv
