#pragma once
// The front end, compressed with brotli and compiled into the program.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-….js", …
  const char* mime;
  const unsigned char* data;
  size_t size;
};

// Provided by the generated embedded_assets.cpp of the program (tests link their own table).
std::span<const EmbeddedAsset> embedded_assets();

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}
  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> all() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

// The decompressed bytes, or nullopt when the stored data is damaged.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace qv
