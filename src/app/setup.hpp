#pragma once
// Start-up setup: resolves and creates the data directory, loads the catalogue files and
// registers the three shared state objects. Runs once, on the main thread, before any command.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands/state_registry.hpp"
#include "lib/app_error.hpp"

namespace qv {

// Where the data directory comes from. Empty optionals stand for unset variables.
struct SetupEnv {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  // The home directory of the current user in the user database, asked only when needed.
  std::function<std::optional<std::string>()> user_db_home;
};

// The values of this process: XDG_DATA_HOME, HOME and the user database.
SetupEnv process_setup_env();

// The current user's home directory in the user database, or none.
std::optional<std::string> user_db_home_dir();

// XDG_DATA_HOME when it is an absolute path, else HOME (or the user database's home when HOME is
// unset or empty) joined with ".local/share"; then joined with "com.brendle.quorvane".
Result<std::filesystem::path> resolve_data_dir(const SetupEnv& env);

Status app_setup(StateRegistry& states, const SetupEnv& env);
Status app_setup(StateRegistry& states);

}  // namespace qv
