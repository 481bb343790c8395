/*
 * Prepares the data directory and the shared state that commands later reach through
 * StateRegistry. app_setup resolves the directory from the environment, creates it, loads both
 * catalogue files from it and only then registers the store, SSH and local terminal states. The
 * first failing step ends the sequence with its error, which run_app treats as fatal.
 */
#include "app/setup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "local/local_term_state.hpp"
#include "ssh/ssh_state.hpp"
#include "store/catalogue_files.hpp"
#include "store/server_store.hpp"

namespace qv {

namespace {

constexpr const char* kAppId = "com.brendle.quorvane";

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<std::string> user_db_home_dir() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  // Doubles the buffer while the entry does not fit, 4096 to 8192 and so on, and gives up once it
  // has reached 1 MiB.
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    // Copied because pw_dir points into buf, which dies with this call.
    return std::string(found->pw_dir);
  }
}

SetupEnv process_setup_env() {
  return SetupEnv{env_value("XDG_DATA_HOME"), env_value("HOME"), user_db_home_dir};
}

Result<std::filesystem::path> resolve_data_dir(const SetupEnv& env) {
  std::filesystem::path base;
  // A relative value such as "data" is ignored and the home directory decides.
  if (env.xdg_data_home && env.xdg_data_home->starts_with("/")) {
    base = *env.xdg_data_home;
  } else {
    std::optional<std::string> home = env.home;
    // The function itself may be empty, which counts as no answer.
    if (!home || home->empty()) home = env.user_db_home ? env.user_db_home() : std::nullopt;
    if (!home || home->empty())
      return AppError::msg("Unknown path: no home directory to hold the data directory");
    base = std::filesystem::path(*home) / ".local/share";
  }
  return base / kAppId;
}

Status app_setup(StateRegistry& states, const SetupEnv& env) {
  QV_TRY(std::filesystem::path data_dir, resolve_data_dir(env));
  std::error_code ec;
  // Missing parents too, mode 0777 before the umask; an existing directory is fine.
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return AppError::io(ec.message());
  QV_TRY(std::vector<ServerProfile> servers, load_servers_file(data_dir / "servers.json"));
  QV_TRY(KnownHosts known_hosts, load_known_hosts_file(data_dir / "known_hosts.json"));
  // Both files have loaded by now, so a failed load leaves nothing registered.
  states.register_store(
      std::make_shared<ServerStore>(data_dir, std::move(servers), std::move(known_hosts)));
  states.register_ssh(std::make_shared<SshState>());
  states.register_local(std::make_shared<LocalTermState>());
  return ok_status();
}

Status app_setup(StateRegistry& states) {
  return app_setup(states, process_setup_env());
}

}  // namespace qv
