#include "commands/register.hpp"

namespace qv {

void register_local_commands(CommandTable&) {}

}  // namespace qv
