#pragma once
// What the window and the shell's extensions are given at start-up. The values are the
// application's built-in configuration, filled in by start-up.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace qv {

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the asset scheme
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

// A configuration without endpoints looks for no updates.
struct UpdaterConfig {
  // The HTTPS addresses of the update manifest.
  std::vector<std::string> endpoints;
  // The minisign public key: base64 of the whole key file.
  std::string pubkey;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowConfig window;
  UpdaterConfig updater;
};

inline constexpr int kIconSize = 32;

struct AppContext {
  AppConfig config;
  std::vector<std::string_view> permissions;  // "group|command"
  std::vector<uint8_t> icon_rgba;             // kIconSize × kIconSize, 4 bytes a pixel
  AssetTable assets;
};

}  // namespace qv
