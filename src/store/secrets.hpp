#pragma once
// Server secrets in the desktop's Secret Service, one item per server and kind, found by the
// attributes service = com.brendle.quorvane, username = "{id}:{kind}", target = "default".
// Every routine is synchronous and may be called from any thread; it blocks until the secret
// store answers.
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"

namespace qv {

enum class SecretKind { Password, Passphrase, Sudo };

// "password", "passphrase", "sudo".
std::string_view secret_kind_text(SecretKind kind);

// The value of the item's `username` attribute: "{id}:{kind}".
std::string secret_username(const std::string& server_id, SecretKind kind);

// The stored secret, or none. Every failure of the store (no such item, a locked or unreachable
// store) reads as none, so a secret that cannot be read behaves as if none were stored; the
// Result never holds an error.
Result<std::optional<std::string>> secret_get(const std::string& server_id, SecretKind kind);

// Removes the secret; removing one that is not stored succeeds. Fails with "Keychain error: "
// and the store's message.
Status delete_secret(const std::string& server_id, SecretKind kind);

// Applies one secret of a save: none keeps the flag, "" removes the secret (ignoring failure)
// and clears the flag, other text stores (or replaces) it and sets the flag. A failure to store is
// "Keychain error: " and the store's message, and leaves the flag unchanged.
Status write_secret(const std::string& server_id, SecretKind kind,
                    const std::optional<std::string>& value, bool& flag);

}  // namespace qv
