#pragma once
#include "commands/command_table.hpp"

namespace qv {

// Fills the table with every command of the program.
void register_all_commands(CommandTable& table);

void register_store_commands(CommandTable& table);
void register_ssh_commands(CommandTable& table);
void register_local_commands(CommandTable& table);
void register_sftp_commands(CommandTable& table);
void register_ssh_terminal_commands(CommandTable& table);
void register_test_commands(CommandTable& table);

}  // namespace qv
