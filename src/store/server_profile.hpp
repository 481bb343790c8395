#pragma once
// The records of the server catalogue: a saved server and what the page sends to save one.
// Profiles never hold a secret, only whether each one is stored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum class AuthMethod { Password, Key, Agent };

// "password", "key", "agent": the exact texts of the files and the page.
std::string_view auth_method_text(AuthMethod m);
std::optional<AuthMethod> auth_method_from_text(std::string_view text);

struct ServerProfile {
  std::string id;
  std::string name;
  std::string host;
  uint16_t port = 22;
  std::string username;
  AuthMethod auth_method = AuthMethod::Password;
  std::optional<std::string> key_path;
  std::optional<std::string> color;
  std::optional<std::string> group;
  bool has_password = false;
  bool has_passphrase = false;
  bool has_sudo_password = false;

  bool operator==(const ServerProfile&) const = default;
};

// The argument of servers_save. For each secret: none = keep what is stored, "" = remove it,
// any other text = store it.
struct ServerInput {
  std::optional<std::string> id;
  std::string name;
  std::string host;
  uint16_t port = 22;
  std::string username;
  AuthMethod auth_method = AuthMethod::Password;
  std::optional<std::string> key_path;
  std::optional<std::string> color;
  std::optional<std::string> group;
  std::optional<std::string> password;
  std::optional<std::string> passphrase;
  std::optional<std::string> sudo_password;
};

}  // namespace qv
