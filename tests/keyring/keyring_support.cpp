/*
 * Talks to the secret service straight through libsecret, so that tests can compare what is really
 * stored with what the catalogue reports. Lookups copy each match into plain StoredItem values
 * before the GLib objects are released, and planting stores an item under a schema name of its
 * own. Both calls block, and both turn a GError into a test failure.
 */
#include "keyring_support.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "lib/glib_ptr.hpp"

namespace qv::test {

// Matches on service and username only, so items differing just in target are all returned; no
// match gives an empty vector. The table has no destroy functions and borrows its strings, so
// `username` must stay alive until the search returns.
std::vector<StoredItem> items_for(const std::string& username) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"),
                      const_cast<char*>("com.brendle.quorvane"));
  g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(username.c_str()));
  GError* raw = nullptr;
  GList* found = secret_service_search_sync(
      nullptr, nullptr, attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &raw);
  g_hash_table_unref(attrs);
  GErrorPtr err(raw);
  EXPECT_FALSE(err) << (err ? err->message : "");
  std::vector<StoredItem> out;
  for (GList* l = found; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    StoredItem s;
    GHashTable* a = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, a);
    while (g_hash_table_iter_next(&it, &k, &v))
      s.attributes[static_cast<const char*>(k)] = static_cast<const char*>(v);
    g_hash_table_unref(a);
    if (SecretValue* value = secret_item_get_secret(item)) {
      // The explicit length keeps the secret byte for byte, even with a zero byte inside.
      gsize len = 0;
      const gchar* bytes = secret_value_get(value, &len);
      s.secret.assign(bytes, len);
      secret_value_unref(value);
    }
    out.push_back(std::move(s));
  }
  g_list_free_full(found, g_object_unref);
  return out;
}

void plant_item(const std::string& username, const std::string& secret) {
  static const SecretSchema schema = [] {
    // Zero-initialising leaves the entry after the third attribute without a name, which is how
    // libsecret finds the end of the list.
    SecretSchema x{};
    x.name = "org.example.OtherClient";
    x.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  GError* raw = nullptr;
  secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "planted", secret.c_str(), nullptr,
                             &raw, "service", "com.brendle.quorvane", "username", username.c_str(),
                             "target", "default", nullptr);
  GErrorPtr err(raw);
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_FALSE(err) << err->message;
}

}  // namespace qv::test
