/*
 * Converts authentication methods to their stored texts and back.
 */
#include "store/server_profile.hpp"

namespace qv {

std::string_view auth_method_text(AuthMethod m) {
  switch (m) {
    case AuthMethod::Password:
      return "password";
    case AuthMethod::Key:
      return "key";
    case AuthMethod::Agent:
      return "agent";
  }
  return "password";
}

std::optional<AuthMethod> auth_method_from_text(std::string_view text) {
  // Compares against auth_method_text, so both directions agree; a new method must join this list
  // or its text reads as unknown.
  for (AuthMethod m : {AuthMethod::Password, AuthMethod::Key, AuthMethod::Agent})
    if (text == auth_method_text(m)) return m;
  return std::nullopt;
}

}  // namespace qv
