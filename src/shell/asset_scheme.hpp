#pragma once
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "shell/assets.hpp"

namespace qv {

inline constexpr const char* kAppScheme = "quorvane";
inline constexpr const char* kAppOrigin = "quorvane://localhost";

// Serves the embedded assets under quorvane://localhost/… from memory, each decompressed once on
// first use. Must outlive the web context it is registered with.
class AssetScheme {
 public:
  explicit AssetScheme(const AssetTable& assets) : assets_(&assets) {}
  void register_with(WebKitWebContext* ctx);
  // The decompressed asset, or null when it is unknown or damaged. Main thread.
  const std::string* body(const EmbeddedAsset& asset);
  const AssetTable& assets() const { return *assets_; }

 private:
  const AssetTable* assets_;
  std::map<std::string, std::string, std::less<>> cache_;
};

}  // namespace qv
