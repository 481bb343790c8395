#include "commands/register.hpp"

namespace qv {

void register_store_commands(CommandTable&) {}

}  // namespace qv
