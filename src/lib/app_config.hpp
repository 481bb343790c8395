#pragma once
// The built-in configuration: the program's only configuration.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/version.hpp"
#include "shell/assets.hpp"

namespace qv {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Quorvane";
  int width = 1360, height = 860;
  int min_width = 960, min_height = 600;
};

// Given when a release is built (CMake: QUORVANE_UPDATE_ENDPOINT, QUORVANE_UPDATE_PUBKEY); a
// build without them looks for no updates.
struct UpdaterConfig {
  // The HTTPS address of the update manifest.
  std::vector<std::string> endpoints = std::string_view(QV_UPDATE_ENDPOINT).empty()
                                           ? std::vector<std::string>{}
                                           : std::vector<std::string>{QV_UPDATE_ENDPOINT};
  // The minisign public key: base64 of the whole key file.
  std::string pubkey = QV_UPDATE_PUBKEY;
};

struct AppConfig {
  std::string product_name = "Quorvane";
  std::string version = app_version();
  std::string identifier = "com.brendle.quorvane";
  std::string description = "Manage Linux servers over SSH";
  WindowConfig window;
  UpdaterConfig updater;
};

struct AppContext {
  AppConfig config;
  std::vector<std::string_view> permissions;  // "group|command"
  std::vector<uint8_t> icon_rgba;             // 32 × 32, 4 bytes a pixel
  AssetTable assets;
};

inline constexpr int kIconSize = 32;

AppContext generate_application_context(std::span<const EmbeddedAsset> assets);

}  // namespace qv
