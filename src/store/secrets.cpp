/*
 * Stores, finds and removes server secrets through libsecret's synchronous calls. Each call names
 * an item by the same three attributes, with the username built by secret_username, so what
 * write_secret saves is what secret_get and delete_secret match. Errors from storing and removing
 * become messages through keychain_error, while those from a lookup are dropped and read as no
 * secret.
 */
#include "store/secrets.hpp"

#include <libsecret/secret.h>

#include "lib/glib_ptr.hpp"

namespace qv {

namespace {

constexpr const char* kService = "com.brendle.quorvane";
constexpr const char* kTarget = "default";

// Items are matched by the three attributes alone, so an item stored by another client with the
// same attributes is found too; libsecret adds its schema-name marker when it stores one.
const SecretSchema& schema() {
  // Built once, on first use; libsecret is handed its address, which stays valid because the
  // object is static.
  static const SecretSchema s = [] {
    // Zero filling leaves the name after the last attribute null, which ends the list.
    SecretSchema x{};
    x.name = "com.brendle.quorvane.ServerSecret";
    x.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return s;
}

// Takes ownership of raw, which may be null; the fallback text is used then.
AppError keychain_error(GError* raw, const char* fallback) {
  GErrorPtr err(raw);
  return AppError::msg(std::string("Keychain error: ") + (err ? err->message : fallback));
}

struct SecretValueUnref {
  void operator()(SecretValue* v) const {
    if (v) secret_value_unref(v);
  }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

Status store_secret(const std::string& username, const std::string& secret) {
  GError* err = nullptr;
  std::string label = "Quorvane " + username;
  // Stored with its length, so that the text is kept exactly as given.
  SecretValuePtr value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // Storing under attributes that already exist replaces that item. The attributes are passed as
  // name and value pairs closed by a null.
  gboolean stored = secret_password_store_binary_sync(
      &schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &err, "service",
      kService, "username", username.c_str(), "target", kTarget, nullptr);
  if (!stored || err) return keychain_error(err, "the secret could not be stored");
  return ok_status();
}

}  // namespace

std::string_view secret_kind_text(SecretKind kind) {
  switch (kind) {
    case SecretKind::Password:
      return "password";
    case SecretKind::Passphrase:
      return "passphrase";
    case SecretKind::Sudo:
      return "sudo";
  }
  return "password";
}

// Changing this form would leave items that are already stored unfound.
std::string secret_username(const std::string& server_id, SecretKind kind) {
  return server_id + ":" + std::string(secret_kind_text(kind));
}

Result<std::optional<std::string>> secret_get(const std::string& server_id, SecretKind kind) {
  std::string username = secret_username(server_id, kind);
  GError* raw = nullptr;
  SecretValuePtr found(secret_password_lookup_binary_sync(&schema(), nullptr, &raw, "service",
                                                          kService, "username", username.c_str(),
                                                          "target", kTarget, nullptr));
  GErrorPtr err(raw);
  if (err || !found) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(found.get(), &length);
  // Copied by length rather than up to a terminator, so a zero byte inside the secret survives,
  // and copied before found releases the value.
  return std::optional<std::string>(std::string(bytes, length));
}

Status delete_secret(const std::string& server_id, SecretKind kind) {
  std::string username = secret_username(server_id, kind);
  GError* err = nullptr;
  // FALSE without an error means nothing matched, which is not a failure.
  secret_password_clear_sync(&schema(), nullptr, &err, "service", kService, "username",
                             username.c_str(), "target", kTarget, nullptr);
  // err is set here, so the empty fallback is never shown.
  if (err) return keychain_error(err, "");
  return ok_status();
}

Status write_secret(const std::string& server_id, SecretKind kind,
                    const std::optional<std::string>& value, bool& flag) {
  if (!value) return ok_status();
  if (value->empty()) {
    (void)delete_secret(server_id, kind);
    flag = false;
    return ok_status();
  }
  // A failed store returns here, before the flag is touched.
  QV_CHECK(store_secret(secret_username(server_id, kind), *value));
  flag = true;
  return ok_status();
}

}  // namespace qv
