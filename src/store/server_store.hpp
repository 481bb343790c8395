#pragma once
// The server catalogue held in memory: the profiles and the accepted host keys, each under a
// mutex of its own (never both held at once). Every change is written through to its file in the
// data directory at once; when that write fails the change stays in memory and reaches the file
// with the next successful write. No lock is held across a secret-store call.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_error.hpp"
#include "store/known_hosts.hpp"
#include "store/server_profile.hpp"

namespace qv {

struct ServerStore {
  ServerStore(std::filesystem::path data_dir, std::vector<ServerProfile> servers,
              KnownHosts known_hosts);
  ServerStore(const ServerStore&) = delete;
  ServerStore& operator=(const ServerStore&) = delete;

  const std::filesystem::path data_dir;

  std::filesystem::path servers_path() const { return data_dir / "servers.json"; }
  std::filesystem::path known_hosts_path() const { return data_dir / "known_hosts.json"; }

  // ---- the server list (every profile handed out is a copy) ----
  std::vector<ServerProfile> list_servers() const;
  // The first profile with exactly this id.
  std::optional<ServerProfile> find_profile(const std::string& id) const;
  // As find_profile, failing with "Server not found".
  Result<ServerProfile> find_server(const std::string& id) const;
  // Saves a new or changed server, applying its secrets first; answers the saved profile. Saves,
  // deletes and reorders are meant to come one at a time (the commands run in call order): a save
  // reads the secret flags before it calls the secret store and writes the list after.
  Result<ServerProfile> upsert_server(const ServerInput& input);
  // Removes every profile with this id, then (once the file is written) its three secrets.
  Status delete_server(const std::string& id);
  // Puts the named profiles first, in the order given; the others follow in their old order.
  Status reorder_servers(const std::vector<std::string>& ids);

  // ---- accepted host keys ----
  std::optional<std::string> lookup_known_host(const std::string& key) const;
  std::optional<std::string> known_fingerprint(const std::string& host, uint16_t port) const;
  Status trust_host_key(const std::string& key, const std::string& fingerprint);
  Status trust_host(const std::string& host, uint16_t port, const std::string& fingerprint);

 private:
  // Writes the list as it stands under `list_lock`, which it releases before the disk write.
  Status commit_servers(std::unique_lock<std::mutex> list_lock);

  mutable std::mutex servers_mutex_;
  std::mutex file_mutex_;  // taken while servers_mutex_ is held, never the other way round
  std::vector<ServerProfile> servers_;
  mutable std::mutex known_hosts_mutex_;
  KnownHosts known_hosts_;
};

// The body of host_trust: the key is built from the server's stored host and port; an unknown id
// is "Server not found" and nothing is written.
Status trust_server_host(ServerStore& store, const std::string& server_id,
                         const std::string& fingerprint);

}  // namespace qv
