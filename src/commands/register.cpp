/*
 * Runs each layer's registration on one table, adding the test commands only when QV_TEST_BUILD is
 * defined.
 */
#include "commands/register.hpp"

namespace qv {

void register_all_commands(CommandTable& table) {
  register_store_commands(table);
  register_ssh_commands(table);
  register_local_commands(table);
  register_sftp_commands(table);
  register_ssh_terminal_commands(table);
#ifdef QV_TEST_BUILD
  register_test_commands(table);
#endif
}

}  // namespace qv
