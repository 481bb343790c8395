#pragma once
// The window shell's own commands the page may call, as "group|command".
#include <span>
#include <string_view>

namespace qv {

std::span<const std::string_view> permitted_shell_commands();
bool shell_command_permitted(std::string_view group_and_command);

}  // namespace qv
