// updater|check, updater|download_and_install and resources|close. The network and the disk are
// worked on a thread of the call's own, never on the main thread; the handle that a check answers
// names an offer kept here until the page releases it.
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "lib/version.hpp"
#include "shell/app_context.hpp"
#include "shell/channel.hpp"
#include "shell/shell_commands.hpp"
#include "shell/updater/updater.hpp"

namespace qv {
namespace {

using nlohmann::json;

// An offer the page holds a handle to. Releasing the handle sets `released`, which also ends a
// download of it under way: that is how the page cancels one.
struct KeptOffer {
  UpdateOffer offer;
  std::atomic<bool> released{false};
  explicit KeptOffer(UpdateOffer o) : offer(std::move(o)) {}
};

struct UpdaterState {
  UpdaterSettings settings;
  std::mutex m;
  uint64_t next_rid = 1;
  std::map<uint64_t, std::shared_ptr<KeptOffer>> offers;
  std::atomic<bool> installing{false};

  uint64_t keep(std::shared_ptr<KeptOffer> offer) {
    std::lock_guard lock(m);
    uint64_t rid = next_rid++;
    offers.emplace(rid, std::move(offer));
    return rid;
  }
  std::shared_ptr<KeptOffer> find(uint64_t rid) {
    std::lock_guard lock(m);
    auto it = offers.find(rid);
    return it == offers.end() ? nullptr : it->second;
  }
  bool close(uint64_t rid) {
    std::lock_guard lock(m);
    auto it = offers.find(rid);
    if (it == offers.end()) return false;
    it->second->released = true;
    offers.erase(it);
    return true;
  }
};

std::optional<uint64_t> unsigned_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<uint64_t> channel_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_object()) return std::nullopt;
  return unsigned_arg(*it, "__qvChannel");
}

Json handle_json(uint64_t rid, const UpdateOffer& offer, const std::string& current) {
  Json h = {{"rid", rid}, {"version", offer.manifest.version}, {"currentVersion", current}};
  if (offer.manifest.date) h["date"] = *offer.manifest.date;
  if (offer.manifest.notes) h["body"] = *offer.manifest.notes;
  return h;
}

UpdaterSettings settings_from(const UpdaterConfig& config, std::filesystem::path exe) {
  UpdaterSettings s;
  s.endpoint = config.endpoints.empty() ? std::string() : config.endpoints.front();
  s.pubkey = config.pubkey;
  s.current_version = app_version();
  s.executable = std::move(exe);
#ifdef QV_TEST_BUILD
  // Test builds only: point the updater at a local server, its CA and a throwaway key.
  auto env = [](const char* name, std::string& into) {
    if (const char* v = std::getenv(name); v && *v) into = v;
  };
  env("QV_TEST_UPDATE_ENDPOINT", s.endpoint);
  env("QV_TEST_UPDATE_PUBKEY", s.pubkey);
  env("QV_TEST_UPDATE_CA_FILE", s.ca_file);
#endif
  return s;
}

}  // namespace

void register_updater_extension(ShellCommands& s, const UpdaterConfig& config,
                                std::filesystem::path executable) {
  register_updater_commands(s, settings_from(config, std::move(executable)));
}

void register_updater_commands(ShellCommands& s, UpdaterSettings settings) {
  auto state = std::make_shared<UpdaterState>();
  state->settings = std::move(settings);
  // At launch, before any update of ours could replace the file.
  if (!state->settings.executable.empty()) {
    if (auto id = identify_file(state->settings.executable)) state->settings.launched = *id;
    sweep_stale_downloads(state->settings.executable);
  }

  s.add("updater|check", [state](ShellContext&, const json&, Reply r) {
    std::thread([state, r = std::move(r)]() mutable {
      auto offer = check_for_update(state->settings);
      if (!offer) return r.reject(offer.error().display());
      if (!*offer) return r.resolve(nullptr);
      auto kept = std::make_shared<KeptOffer>(std::move(**offer));
      r.resolve(handle_json(state->keep(kept), kept->offer, state->settings.current_version));
    }).detach();
  });

  s.add("updater|download_and_install", [state](ShellContext& ctx, const json& args, Reply r) {
    auto rid = unsigned_arg(args, "rid");
    auto channel_id = channel_arg(args, "onEvent");
    if (!rid || !channel_id)
      return r.reject("plugin:updater|download_and_install: expected `rid` and `onEvent`");
    auto offer = state->find(*rid);
    if (!offer) return r.reject("The update is no longer available; check for updates again");
    if (!ctx.outbox) return r.reject("plugin:updater|download_and_install: no page to report to");
    if (state->installing.exchange(true)) return r.reject("An update is already being installed");
    Channel channel(*channel_id, ctx.outbox);
    // The answer comes after the last event: the page drops the channel once answered.
    r.order_after({*channel_id});
    std::thread([state, offer, channel, r = std::move(r)]() mutable {
      InstallEvents events;
      events.started = [&](std::optional<uint64_t> length) {
        Json data = Json::object();
        if (length) data["contentLength"] = *length;
        channel.send_json({{"event", "Started"}, {"data", data}});
      };
      events.progress = [&](uint64_t n) {
        channel.send_json({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
      };
      events.finished = [&] { channel.send_json({{"event", "Finished"}}); };
      auto st = download_and_install(state->settings, offer->offer, events, &offer->released);
      state->installing = false;
      if (!st) return r.reject(st.error().display());
      r.resolve(nullptr);
    }).detach();
  });

  for (const char* cmd : {"updater|download", "updater|install"}) {
    s.add(cmd, [](ShellContext&, const json&, Reply r) {
      r.reject("Updates are installed in one step with download_and_install");
    });
  }

  // The only resources the shell hands out are update handles; releasing one cancels its
  // download if one is under way.
  s.add("resources|close", [state](ShellContext&, const json& args, Reply r) {
    auto rid = unsigned_arg(args, "rid");
    if (!rid) return r.reject("plugin:resources|close: expected `rid`");
    if (!state->close(*rid)) return r.reject("No resource with id " + std::to_string(*rid));
    r.resolve(nullptr);
  });
}

}  // namespace qv
