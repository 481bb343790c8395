#pragma once
// Typed access to one call's arguments and shared state. A missing or mistyped argument, or an
// unregistered state object, fails with a text that names the command and the key.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/state_registry.hpp"
#include "lib/app_error.hpp"
#include "shell/channel.hpp"
#include "shell/event_hub.hpp"

namespace qv {

// The id of a channel passed as an argument value, if `v` is one.
std::optional<uint64_t> channel_marker(const nlohmann::json& v);
// The channels among a call's arguments.
std::vector<uint64_t> channel_markers(const nlohmann::json& args);

class Inputs {
 public:
  Inputs(std::string command, nlohmann::json args, const StateRegistry& states,
         std::shared_ptr<Outbox> outbox, std::shared_ptr<EventHub> events)
      : command_(std::move(command)),
        args_(std::move(args)),
        states_(&states),
        outbox_(std::move(outbox)),
        events_(std::move(events)) {}

  const std::string& command() const { return command_; }
  // For commands that announce application events (term-exit).
  const std::shared_ptr<EventHub>& events() const { return events_; }

  Result<std::string> text(const char* key) const;
  Result<std::optional<std::string>> opt_text(const char* key) const;
  // A path on a server or here: a string, or {"bytes": BASE64} for a name that is not UTF-8
  // (JSON text cannot hold such bytes). Either way the bytes are returned as they are.
  Result<std::string> path(const char* key) const;
  Result<uint16_t> u16(const char* key) const;
  Result<uint32_t> u32(const char* key) const;
  Result<uint64_t> u64(const char* key) const;
  Result<std::optional<uint64_t>> opt_u64(const char* key) const;
  Result<bool> boolean(const char* key) const;
  // Absent or null reads as false.
  Result<bool> opt_bool(const char* key) const;
  Result<std::vector<std::string>> text_list(const char* key) const;
  // A required value of any JSON type, for records the command decodes itself.
  Result<nlohmann::json> value(const char* key) const;
  Result<Channel> channel(const char* key) const;

  Result<std::shared_ptr<ServerStore>> store() const;
  Result<std::shared_ptr<SshState>> ssh() const;
  Result<std::shared_ptr<LocalTermState>> local() const;

  // The shell's text for an argument that could not be taken.
  AppError invalid(const char* key, const std::string& why) const;

 private:
  const nlohmann::json* find(const char* key) const;
  Result<uint64_t> unsigned_in_range(const char* key, uint64_t max, const char* type) const;
  AppError missing(const char* key) const;
  AppError unregistered(const char* name) const;

  std::string command_;
  nlohmann::json args_;
  const StateRegistry* states_;
  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<EventHub> events_;
};

}  // namespace qv
