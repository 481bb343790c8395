#pragma once
#include <webkit2/webkit2.h>

#include <future>
#include <map>
#include <string>

#include "shell/assets.hpp"

namespace qv {

inline constexpr const char* kAppScheme = "quorvane";
inline constexpr const char* kAppOrigin = "quorvane://localhost";

// Serves the embedded assets under quorvane://localhost/… from memory, each decompressed once.
// Must outlive the web context it is registered with.
class AssetScheme {
 public:
  explicit AssetScheme(const AssetTable& assets) : assets_(&assets) {}
  void register_with(WebKitWebContext* ctx);
  // The decompressed asset, or null when it is unknown or damaged. Main thread.
  const std::string* body(const EmbeddedAsset& asset);
  const AssetTable& assets() const { return *assets_; }

 private:
  using Bodies = std::map<std::string, std::string, std::less<>>;
  const AssetTable* assets_;
  Bodies cache_;
  // Decompression started at registration, while the web process starts, so the page's first
  // requests find their bodies ready instead of waiting on the script's decompression.
  std::future<Bodies> warming_;
};

}  // namespace qv
