/*
 * Answers the page's requests for the application's scheme: serve looks the path up in the asset
 * table, gets the decompressed text from body and finishes the request with a response or an
 * error. register_with starts a task that decompresses the whole table in the background, and the
 * next call of body waits for it and takes over its results. The task fills a map of its own, so
 * cache_ is touched only by body and needs no lock while body stays on one thread.
 */
#include "shell/asset_scheme.hpp"

#include <cstring>
#include <string>

#include "lib/glib_ptr.hpp"

namespace qv {
namespace {

// The page needs nothing from outside: scripts, styles and requests stay with our own scheme.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "frame-src 'none'; base-uri 'none'; form-action 'none'";

void fail(WebKitURISchemeRequest* request, const std::string& why) {
  GErrorPtr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str()));
  webkit_uri_scheme_request_finish_error(request, err.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<AssetScheme*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!g_str_has_prefix(uri, kAppOrigin)) return fail(request, "Unknown host");
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedAsset* asset = scheme->assets().find(path);
  if (!asset) return fail(request, "Not found: " + path);
  const std::string* body = scheme->body(*asset);
  if (!body) return fail(request, "Damaged asset: " + path);

  // The cache lives as long as the scheme, so the stream can read it in place.
  GBytes* bytes = g_bytes_new_static(body->data(), body->size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  // The stream holds its own reference to the bytes. Ours is dropped only here because the
  // response's length is read from them above.
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  // Setting the headers replaces the content type given above, so it goes in here too.
  soup_message_headers_append(headers, "Content-Type", asset->mime);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

const std::string* AssetScheme::body(const EmbeddedAsset& asset) {
  // get() waits for the task and leaves the future invalid, so the merge happens once per
  // registration. Entries already cached are kept, and so are their addresses.
  if (warming_.valid()) cache_.merge(warming_.get());
  auto it = cache_.find(asset.path);
  if (it != cache_.end()) return &it->second;
  auto text = decompress_asset(asset);
  // Failures are not cached: a damaged asset is tried again on the next request.
  if (!text) return nullptr;
  // Map nodes do not move when others are added, so the returned pointer stays good for the
  // streams that read it in place.
  return &cache_.emplace(asset.path, std::move(*text)).first->second;
}

void AssetScheme::register_with(WebKitWebContext* ctx) {
  // The lambda captures the span, not `this`, so it never touches cache_. Forcing launch::async
  // matters: a deferred task would do all its work inside the first get().
  warming_ = std::async(std::launch::async, [assets = assets_->all()] {
    Bodies bodies;
    for (const EmbeddedAsset& a : assets)
      if (auto text = decompress_asset(a)) bodies.emplace(a.path, std::move(*text));
    return bodies;
  });
  webkit_web_context_register_uri_scheme(ctx, kAppScheme, serve, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAppScheme);
}

}  // namespace qv
