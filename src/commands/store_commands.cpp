// The catalogue commands: argument decoding here, the work in store/.
#include <nlohmann/json.hpp>

#include "commands/register.hpp"
#include "store/catalogue_json.hpp"
#include "store/server_store.hpp"

namespace qv {

using nlohmann::json;  // what the page sent

void register_store_commands(CommandTable& table) {
  table.add("servers_list", RunOn::Main, [](const Inputs& in) -> Result<Json> {
    QV_TRY(auto store, in.store());
    // Starting from an explicit array makes an empty store answer [] rather than null.
    Json list = Json::array();
    for (const ServerProfile& p : store->list_servers()) list.push_back(server_profile_json(p));
    return list;
  });

  // Saving, deleting and reordering all use RunOn::InOrder, since the result of such changes
  // depends on their sequence.
  table.add("servers_save", RunOn::InOrder, [](const Inputs& in) -> Result<Json> {
    QV_TRY(json raw, in.value("input"));
    Result<ServerInput> input = parse_server_input(raw);
    // The parse error is rewrapped so that the text names the command and the key. source_text()
    // is used because display() could put a kind prefix in the middle of that message.
    if (!input) return in.invalid("input", input.error().source_text());
    QV_TRY(auto store, in.store());
    QV_TRY(ServerProfile saved, store->upsert_server(*input));
    // The answer is built from the profile the store returned, not from the input, so the page
    // sees what the upsert produced.
    return server_profile_json(saved);
  });

  table.add("servers_delete", RunOn::InOrder, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string id, in.text("id"));
    QV_TRY(auto store, in.store());
    QV_CHECK(store->delete_server(id));
    return Json(nullptr);
  });

  table.add("servers_reorder", RunOn::InOrder, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::vector<std::string> ids, in.text_list("ids"));
    QV_TRY(auto store, in.store());
    QV_CHECK(store->reorder_servers(ids));
    return Json(nullptr);
  });

  table.add("host_trust", RunOn::Main, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string server_id, in.text("serverId"));
    QV_TRY(std::string fingerprint, in.text("fingerprint"));
    QV_TRY(auto store, in.store());
    // The fingerprint comes from the page along with the server id; a failure in trust_server_host
    // becomes the command's error.
    QV_CHECK(trust_server_host(*store, server_id, fingerprint));
    return Json(nullptr);
  });
}

}  // namespace qv
