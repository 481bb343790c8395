/*
 * Turns JSON text into catalogue records and back, and checks the input of a save. A server list
 * goes from the parser, whose callback watches for repeated keys, to profile_from_record, which
 * hides the object or array form of a record behind a lookup, and on to read_profile, which pulls
 * the fields from a FieldReader in a fixed order. Save input uses the same reader. Writing builds
 * an ordered value and dumps it. Exceptions from parsing text and dumping records come back as
 * Json errors, and the first bad record fails the whole read.
 */
#include "store/catalogue_json.hpp"

#include <array>
#include <exception>
#include <functional>
#include <set>

namespace qv {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The twelve keys of a profile, in record order (also the positions of the array form).
constexpr std::array<const char*, 12> kProfileKeys = {
    "id",      "name",  "host",  "port",        "username",      "authMethod",
    "keyPath", "color", "group", "hasPassword", "hasPassphrase", "hasSudoPassword"};
// The keys from id to authMethod. An array record has at least these, so finish never reports a
// missing field for one.
constexpr size_t kRequiredProfileValues = 6;

// nlohmann prefixes its messages with an exception id ("[json.exception.parse_error.101] "); the
// user is shown the message alone.
std::string reader_message(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Words the offending value for an error message: scalars show their JSON text, while objects and
// arrays are named without their content.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    default:
      return "an unexpected value";
  }
}

AppError invalid_field(std::string_view key, std::string_view expected, const json& found) {
  return AppError::json("invalid value for field `" + std::string(key) + "`: expected " +
                        std::string(expected) + ", found " + describe(found));
}

AppError missing_field(std::string_view key) {
  return AppError::json("missing field `" + std::string(key) + "`");
}

// Reads the fields of one record, whichever form it has. Type errors come first, in key order;
// then the first required key that is absent.
class FieldReader {
 public:
  // `at` yields the value of a key, or null when the record leaves it out.
  template <typename Lookup>
  explicit FieldReader(Lookup at) : at_(std::move(at)) {}

  // An absent key is only noted and gives an empty placeholder, so that later fields are still
  // checked. With name absent and port given as "x", the caller gets the port error; finish
  // reports name only when every present value has the right type. A null counts as present and is
  // a type error.
  Result<std::string> text(const char* key) {
    const json* v = at_(key);
    if (!v) {
      note_missing(key);
      return std::string();
    }
    if (!v->is_string()) return invalid_field(key, "a string", *v);
    return v->get<std::string>();
  }

  // Absent and null both give none, while "" stays an empty text; parse_server_input needs that
  // difference for the secrets.
  Result<std::optional<std::string>> opt_text(const char* key) {
    const json* v = at_(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return invalid_field(key, "a string or null", *v);
    return std::optional<std::string>(v->get<std::string>());
  }

  Result<uint16_t> port(const char* key) {
    const json* v = at_(key);
    if (!v) {
      note_missing(key);
      return uint16_t{0};
    }
    // Integers only: a fraction, a negative number, a larger number or a string is refused.
    if (v->is_number_unsigned()) {
      uint64_t n = v->get<uint64_t>();
      // 65535 passes and 65536 drops through to the error below, so the cast cannot cut a number
      // short. Zero is accepted.
      if (n <= 0xffff) return static_cast<uint16_t>(n);
    } else if (v->is_number_integer()) {
      // Signed storage: "-0" in a file, or a value built in code.
      int64_t n = v->get<int64_t>();
      if (n >= 0 && n <= 0xffff) return static_cast<uint16_t>(n);
    }
    return invalid_field(key, "an integer from 0 to 65535", *v);
  }

  Result<AuthMethod> auth_method(const char* key) {
    const json* v = at_(key);
    if (!v) {
      note_missing(key);
      return AuthMethod::Password;
    }
    std::string name;
    if (v->is_string()) {
      name = v->get<std::string>();
    } else if (v->is_object() && v->size() == 1 && v->begin().value().is_null()) {
      name = v->begin().key();  // the unit-variant object form, {"password": null}
    } else {
      return invalid_field(key, "one of \"password\", \"key\", \"agent\"", *v);
    }
    // Matching is exact, so "Key" has the right type but an unknown name and gets the separate
    // message below.
    if (auto m = auth_method_from_text(name)) return *m;
    return AppError::json("unknown variant " + json(name).dump() + " for field `" + key +
                          "`, expected one of \"password\", \"key\", \"agent\"");
  }

  Result<bool> flag(const char* key) {
    const json* v = at_(key);
    // Absent means false, but null is refused, unlike in opt_text.
    if (!v) return false;
    if (!v->is_boolean()) return invalid_field(key, "a boolean", *v);
    return v->get<bool>();
  }

  // The first required key that was absent, once every present value has been checked.
  Status finish() const {
    if (missing_) return missing_field(missing_);
    return ok_status();
  }

 private:
  // Keeps the first absence and ignores later ones, so the report follows the order of the calls.
  void note_missing(const char* key) {
    if (!missing_) missing_ = key;
  }
  // The lookup borrows the record, and the pointers it returns point into it, so the record must
  // outlive the reader.
  std::function<const json*(const char*)> at_;
  const char* missing_ = nullptr;
};

// The order of these calls decides which of several errors is reported, as each failing step
// returns at once. finish has to stay last, or a missing id would hide a wrongly typed
// hasSudoPassword.
Result<ServerProfile> read_profile(FieldReader& r) {
  ServerProfile p;
  QV_TRY(p.id, r.text("id"));
  QV_TRY(p.name, r.text("name"));
  QV_TRY(p.host, r.text("host"));
  QV_TRY(p.port, r.port("port"));
  QV_TRY(p.username, r.text("username"));
  QV_TRY(p.auth_method, r.auth_method("authMethod"));
  QV_TRY(p.key_path, r.opt_text("keyPath"));
  QV_TRY(p.color, r.opt_text("color"));
  QV_TRY(p.group, r.opt_text("group"));
  QV_TRY(p.has_password, r.flag("hasPassword"));
  QV_TRY(p.has_passphrase, r.flag("hasPassphrase"));
  QV_TRY(p.has_sudo_password, r.flag("hasSudoPassword"));
  QV_CHECK(r.finish());
  return p;
}

Result<ServerProfile> profile_from_record(const json& record) {
  if (record.is_object()) {
    FieldReader r([&record](const char* key) -> const json* {
      auto it = record.find(key);
      return it == record.end() ? nullptr : &*it;
    });
    return read_profile(r);
  }
  if (record.is_array()) {
    size_t n = record.size();
    if (n < kRequiredProfileValues || n > kProfileKeys.size())
      return AppError::json("invalid length " + std::to_string(n) +
                            ", expected a server record of 6 to 12 values");
    // The key's position in kProfileKeys is its index in the array. With 7 values, keyPath at 6 is
    // read, while color at 7 is past the end and counts as absent.
    FieldReader r([&record](const char* key) -> const json* {
      for (size_t i = 0; i < kProfileKeys.size(); ++i)
        if (std::string_view(kProfileKeys[i]) == key)
          return i < record.size() ? &record[i] : nullptr;
      return nullptr;
    });
    return read_profile(r);
  }
  return AppError::json("invalid type: expected a server record, found " + describe(record));
}

// Thrown out of the parser callback to stop at a repeated key of a record.
struct DuplicateField {
  // A copy, because the parser's own string is gone once the throw unwinds.
  std::string key;
};

// Optional values that are none are written as null rather than left out, so each record has all
// its keys, and opt_text reads null back as none. With ordered_json the keys keep the order of
// these assignments.
template <typename Json>
Json profile_value(const ServerProfile& p) {
  auto opt = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  Json o = Json::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["host"] = p.host;
  o["port"] = p.port;
  o["username"] = p.username;
  o["authMethod"] = std::string(auth_method_text(p.auth_method));
  o["keyPath"] = opt(p.key_path);
  o["color"] = opt(p.color);
  o["group"] = opt(p.group);
  o["hasPassword"] = p.has_password;
  o["hasPassphrase"] = p.has_passphrase;
  o["hasSudoPassword"] = p.has_sudo_password;
  return o;
}

// Serialising refuses text that is not UTF-8 (nlohmann throws a type error for it).
template <typename Json>
Result<std::string> dump(const Json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const std::exception& e) {
    return AppError::json(reader_message(e));
  }
}

}  // namespace

Result<std::vector<ServerProfile>> parse_servers_file(std::string_view text) {
  json doc;
  bool top_is_array = false;
  std::set<std::string> record_keys;
  // Records are the objects one level inside the top array; their keys are seen at depth 2.
  auto on_event = [&](int depth, json::parse_event_t event, json& parsed) {
    // Set at the start of the document, before any key can arrive. Without it, {"x": {"a": 1, "a":
    // 2}} would be reported as a duplicate field instead of as the wrong top-level type.
    if (event == json::parse_event_t::array_start && depth == 0) top_is_array = true;
    // Two records may both have an id; only a repeat within one record counts.
    if (event == json::parse_event_t::object_start && depth == 1) record_keys.clear();
    // Keys of objects nested inside a record arrive at depth 3 or more and are not checked.
    if (event == json::parse_event_t::key && depth == 2 && top_is_array) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!record_keys.insert(key).second) throw DuplicateField{key};
    }
    return true;
  };
  try {
    doc = json::parse(text, on_event);
  } catch (const DuplicateField& d) {
    return AppError::json("duplicate field `" + d.key + "`");
  } catch (const json::exception& e) {
    return AppError::json(reader_message(e));
  }
  if (!doc.is_array())
    return AppError::json("invalid type: expected an array of server records, found " +
                          describe(doc));
  std::vector<ServerProfile> out;
  out.reserve(doc.size());
  for (const json& record : doc) {
    QV_TRY(ServerProfile p, profile_from_record(record));
    out.push_back(std::move(p));
  }
  return out;
}

Result<KnownHosts> parse_known_hosts_file(std::string_view text) {
  json doc;
  try {
    // A repeated key keeps the later value: the parser assigns each member in turn.
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return AppError::json(reader_message(e));
  }
  if (!doc.is_object())
    return AppError::json("invalid type: expected an object of host keys, found " + describe(doc));
  KnownHosts out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!it.value().is_string())
      return AppError::json("invalid type for host `" + it.key() + "`: expected a string, found " +
                            describe(it.value()));
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

Result<std::string> servers_file_text(const std::vector<ServerProfile>& servers) {
  ordered_json list = ordered_json::array();
  for (const ServerProfile& p : servers) list.push_back(profile_value<ordered_json>(p));
  return dump(list, 2);
}

Result<std::string> known_hosts_file_text(const KnownHosts& hosts) {
  ordered_json map = ordered_json::object();
  // Follows the iteration order of the unordered map, so the entries are not sorted by host.
  for (const auto& [key, fingerprint] : hosts) map[key] = fingerprint;
  return dump(map, 2);
}

Result<std::string> serialize_server_profile(const ServerProfile& profile) {
  return dump(profile_value<ordered_json>(profile), -1);
}

Json server_profile_json(const ServerProfile& profile) {
  return profile_value<Json>(profile);
}

// Unlike a stored profile, an input may leave out id and has texts for the secrets instead of
// flags. A flag such as hasPassword is ignored if sent, since no call here looks it up.
Result<ServerInput> parse_server_input(const json& value) {
  if (!value.is_object())
    return AppError::json("invalid type: expected a server input object, found " + describe(value));
  FieldReader r([&value](const char* key) -> const json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  });
  ServerInput in;
  QV_TRY(in.id, r.opt_text("id"));
  QV_TRY(in.name, r.text("name"));
  QV_TRY(in.host, r.text("host"));
  QV_TRY(in.port, r.port("port"));
  QV_TRY(in.username, r.text("username"));
  QV_TRY(in.auth_method, r.auth_method("authMethod"));
  QV_TRY(in.key_path, r.opt_text("keyPath"));
  QV_TRY(in.color, r.opt_text("color"));
  QV_TRY(in.group, r.opt_text("group"));
  QV_TRY(in.password, r.opt_text("password"));
  QV_TRY(in.passphrase, r.opt_text("passphrase"));
  QV_TRY(in.sudo_password, r.opt_text("sudoPassword"));
  QV_CHECK(r.finish());
  return in;
}

}  // namespace qv
