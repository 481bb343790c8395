#include "store/server_store.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "lib/random.hpp"
#include "store/catalogue_files.hpp"
#include "store/secrets.hpp"
#include "store/text_trim.hpp"

namespace qv {

ServerStore::ServerStore(std::filesystem::path dir, std::vector<ServerProfile> servers,
                         KnownHosts known_hosts)
    : data_dir(std::move(dir)),
      servers_(std::move(servers)),
      known_hosts_(std::move(known_hosts)) {}

Status ServerStore::commit_servers(std::unique_lock<std::mutex> list_lock) {
  // The file lock is taken before the list lock goes, so files are written in the order the
  // list changed; the disk write itself holds up no reader of the list.
  std::lock_guard file_lock(file_mutex_);
  std::vector<ServerProfile> snapshot = servers_;
  list_lock.unlock();
  return write_servers_file(servers_path(), snapshot);
}

std::vector<ServerProfile> ServerStore::list_servers() const {
  std::lock_guard lock(servers_mutex_);
  return servers_;
}

std::optional<ServerProfile> ServerStore::find_profile(const std::string& id) const {
  std::lock_guard lock(servers_mutex_);
  auto it = std::find_if(servers_.begin(), servers_.end(),
                         [&](const ServerProfile& p) { return p.id == id; });
  if (it == servers_.end()) return std::nullopt;
  return *it;
}

Result<ServerProfile> ServerStore::find_server(const std::string& id) const {
  std::optional<ServerProfile> p = find_profile(id);
  if (!p) return AppError::msg("Server not found");
  return std::move(*p);
}

Result<ServerProfile> ServerStore::upsert_server(const ServerInput& input) {
  std::string id;
  if (input.id && !input.id->empty()) {
    id = *input.id;
  } else {
    QV_TRY(id, new_uuid_v4());
  }

  ServerProfile p;
  p.id = id;
  p.name = trim_unicode_space(input.name);
  p.host = trim_unicode_space(input.host);
  p.port = input.port;
  p.username = trim_unicode_space(input.username);
  p.auth_method = input.auth_method;
  auto blank_is_none = [](const std::optional<std::string>& s) -> std::optional<std::string> {
    if (!s || trim_unicode_space(*s).empty()) return std::nullopt;
    return s;
  };
  p.key_path = blank_is_none(input.key_path);
  p.group = blank_is_none(input.group);
  p.color = input.color;
  if (std::optional<ServerProfile> existing = find_profile(id)) {
    p.has_password = existing->has_password;
    p.has_passphrase = existing->has_passphrase;
    p.has_sudo_password = existing->has_sudo_password;
  }
  if (p.name.empty()) p.name = p.username + "@" + p.host;

  // The secret store is called with no lock held: it may take as long as a password prompt or a
  // stalled daemon, and readers of the list must not wait for it. Changes reach this object one
  // at a time (the catalogue commands run in call order), so the flags read above still hold.
  // The first failure ends the save with the list untouched; secrets applied before it stay.
  QV_CHECK(write_secret(p.id, SecretKind::Password, input.password, p.has_password));
  QV_CHECK(write_secret(p.id, SecretKind::Passphrase, input.passphrase, p.has_passphrase));
  QV_CHECK(write_secret(p.id, SecretKind::Sudo, input.sudo_password, p.has_sudo_password));

  std::unique_lock lock(servers_mutex_);
  auto existing = std::find_if(servers_.begin(), servers_.end(),
                               [&](const ServerProfile& x) { return x.id == id; });
  if (existing != servers_.end())
    *existing = p;
  else
    servers_.push_back(p);
  QV_CHECK(commit_servers(std::move(lock)));
  return p;
}

Status ServerStore::delete_server(const std::string& id) {
  {
    std::unique_lock lock(servers_mutex_);
    std::erase_if(servers_, [&](const ServerProfile& p) { return p.id == id; });
    QV_CHECK(commit_servers(std::move(lock)));
  }
  // Removing a secret that was never stored, or from a store that cannot be reached, must not
  // stop the delete.
  for (SecretKind kind : {SecretKind::Password, SecretKind::Passphrase, SecretKind::Sudo})
    (void)delete_secret(id, kind);
  return ok_status();
}

Status ServerStore::reorder_servers(const std::vector<std::string>& ids) {
  std::unique_lock lock(servers_mutex_);
  if (servers_.size() > 1) {
    std::unordered_map<std::string, size_t> position;
    for (size_t i = 0; i < ids.size(); ++i) position.emplace(ids[i], i);  // first one counts
    auto key = [&](const ServerProfile& p) {
      auto it = position.find(p.id);
      return it == position.end() ? std::numeric_limits<size_t>::max() : it->second;
    };
    std::stable_sort(
        servers_.begin(), servers_.end(),
        [&](const ServerProfile& a, const ServerProfile& b) { return key(a) < key(b); });
  }
  return commit_servers(std::move(lock));
}

std::optional<std::string> ServerStore::lookup_known_host(const std::string& key) const {
  std::lock_guard lock(known_hosts_mutex_);
  auto it = known_hosts_.find(key);
  if (it == known_hosts_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ServerStore::known_fingerprint(const std::string& host,
                                                          uint16_t port) const {
  return lookup_known_host(known_host_key(host, port));
}

Status ServerStore::trust_host_key(const std::string& key, const std::string& fingerprint) {
  std::lock_guard lock(known_hosts_mutex_);
  known_hosts_[key] = fingerprint;
  return write_known_hosts_file(known_hosts_path(), known_hosts_);
}

Status ServerStore::trust_host(const std::string& host, uint16_t port,
                               const std::string& fingerprint) {
  return trust_host_key(known_host_key(host, port), fingerprint);
}

Status trust_server_host(ServerStore& store, const std::string& server_id,
                         const std::string& fingerprint) {
  QV_TRY(ServerProfile p, store.find_server(server_id));
  return store.trust_host(p.host, p.port, fingerprint);
}

}  // namespace qv
