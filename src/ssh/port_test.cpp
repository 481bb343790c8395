#include "ssh/port_test.hpp"

#include "lib/random.hpp"
#include "ssh/connect.hpp"
#include "ssh/registry.hpp"
#include "store/known_hosts.hpp"

namespace qv {

namespace {

// The fingerprint accepted for the stored port also stands for the tested one, so the same
// daemon answering there is accepted without a prompt; one already accepted there stays.
Status carry_host_key(ServerStore& store, const ServerProfile& profile, uint16_t port) {
  auto old_fp = store.lookup_known_host(known_host_key(profile.host, profile.port));
  if (!old_fp) return ok_status();
  const std::string new_key = known_host_key(profile.host, port);
  if (store.lookup_known_host(new_key)) return ok_status();
  return store.trust_host_key(new_key, *old_fp);
}

}  // namespace

Status test_port(SshState& state, ServerStore& store, const std::string& server_id, uint16_t port,
                 LoopSettings settings) {
  QV_TRY(ServerProfile profile, store.find_server(server_id));
  QV_CHECK(carry_host_key(store, profile, port));
  profile.port = port;  // in memory only: saving the new port is the caller's business
  QV_TRY(std::string uuid, new_uuid_v4());
  const std::string conn_id = kPortTestPrefix + uuid;
  auto connected = connect_server(state, store, conn_id, profile, settings);
  close_connection(state, conn_id);
  if (!connected) return std::move(connected).error();
  return ok_status();
}

}  // namespace qv
