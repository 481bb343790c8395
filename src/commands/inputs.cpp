/*
 * Reads a command's JSON arguments as checked C++ values and hands out the shared state objects.
 * Argument getters look their key up through find and answer with a value or an error naming the
 * command, which a body can pass on as its reply. An absent key and an explicit null count as the
 * same: an error for required arguments, an empty result or false for optional ones. Channel
 * markers are also read here, for the channel getter and for dispatch_command, which needs them
 * before the arguments move into an Inputs.
 */
#include "commands/inputs.hpp"

#include "lib/wire_path.hpp"

#include <limits>

namespace qv {

using nlohmann::json;

// The pointer leads into args_, so it holds only while this object lives. Arguments that are not
// an object have no keys, so required ones are reported missing.
const json* Inputs::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

AppError Inputs::invalid(const char* key, const std::string& why) const {
  return AppError::msg("Command " + command_ + ": invalid argument `" + key + "`: " + why);
}

AppError Inputs::missing(const char* key) const {
  return AppError::msg("Command " + command_ + ": missing required argument `" + key + "`");
}

AppError Inputs::unregistered(const char* name) const {
  return AppError::msg("Command " + command_ + ": state `" + name + "` is not registered");
}

Result<std::string> Inputs::text(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return missing(key);
  if (!v->is_string()) return invalid(key, "expected a string");
  return v->get<std::string>();
}

Result<std::string> Inputs::path(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return missing(key);
  auto bytes = wire_path(*v);
  if (!bytes) return invalid(key, "expected a path: a string or {\"bytes\": base64}");
  return *bytes;
}

Result<std::optional<std::string>> Inputs::opt_text(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return invalid(key, "expected a string");
  return std::optional<std::string>(v->get<std::string>());
}

// Shared by u16, u32 and u64; max is inclusive. For u16, 65535 passes, while 70000, -1 and 1.0 all
// end in the error that quotes the value.
Result<uint64_t> Inputs::unsigned_in_range(const char* key, uint64_t max, const char* type) const {
  const json* v = find(key);
  if (!v || v->is_null()) return missing(key);
  // Negative integers and fractions fall through to the error below.
  if (v->is_number_integer() && (v->is_number_unsigned() || v->get<int64_t>() >= 0)) {
    uint64_t n = v->get<uint64_t>();
    if (n <= max) return n;
  }
  return invalid(key, std::string("expected ") + type + ", got " + v->dump());
}

Result<uint16_t> Inputs::u16(const char* key) const {
  QV_TRY(uint64_t n, unsigned_in_range(key, 0xffff, "an unsigned 16-bit integer"));
  return static_cast<uint16_t>(n);
}

Result<uint32_t> Inputs::u32(const char* key) const {
  QV_TRY(uint64_t n, unsigned_in_range(key, 0xffffffffULL, "an unsigned 32-bit integer"));
  return static_cast<uint32_t>(n);
}

Result<uint64_t> Inputs::u64(const char* key) const {
  return unsigned_in_range(key, std::numeric_limits<uint64_t>::max(), "an unsigned 64-bit integer");
}

Result<std::optional<uint64_t>> Inputs::opt_u64(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<uint64_t>{};
  // u64 repeats the lookup, so a present value gets the same checks and error text as a required
  // one.
  QV_TRY(uint64_t n, u64(key));
  return std::optional<uint64_t>(n);
}

Result<bool> Inputs::boolean(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return missing(key);
  if (!v->is_boolean()) return invalid(key, "expected a boolean");
  return v->get<bool>();
}

Result<bool> Inputs::opt_bool(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return false;
  return boolean(key);
}

Result<std::vector<std::string>> Inputs::text_list(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return missing(key);
  if (!v->is_array()) return invalid(key, "expected an array of strings");
  std::vector<std::string> out;
  out.reserve(v->size());
  // One wrong element rejects the whole list; an empty array is valid.
  for (const auto& item : *v) {
    if (!item.is_string()) return invalid(key, "expected an array of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<json> Inputs::value(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return missing(key);
  return *v;
}

// Exactly one key is required, so an object that holds the marker among other fields stays
// ordinary data.
std::optional<uint64_t> channel_marker(const json& v) {
  // The page's bridge passes a channel as {"__qvChannel": id}.
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  auto it = v.find("__qvChannel");
  if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

// Looks at the top-level arguments only; a marker nested deeper is not found and so does not hold
// back the reply.
std::vector<uint64_t> channel_markers(const json& args) {
  std::vector<uint64_t> ids;
  if (!args.is_object()) return ids;
  for (const auto& v : args)
    if (auto id = channel_marker(v)) ids.push_back(*id);
  return ids;
}

Result<Channel> Inputs::channel(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return missing(key);
  if (auto id = channel_marker(*v)) return Channel(*id, outbox_);
  return invalid(key, "expected a channel");
}

// A null state becomes an error here, so a body never receives a null pointer.
Result<std::shared_ptr<ServerStore>> Inputs::store() const {
  auto s = states_->store();
  if (!s) return unregistered("store");
  return s;
}

Result<std::shared_ptr<SshState>> Inputs::ssh() const {
  auto s = states_->ssh();
  if (!s) return unregistered("ssh");
  return s;
}

Result<std::shared_ptr<LocalTermState>> Inputs::local() const {
  auto s = states_->local();
  if (!s) return unregistered("local");
  return s;
}

}  // namespace qv
