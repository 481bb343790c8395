/*
 * Builds the application context in memory, reading no configuration file.
 * generate_application_context joins the fixed configuration, an icon painted pixel by pixel and
 * the embedded assets, then fills in the permitted shell commands; run_app also calls
 * built_in_config alone for the updater.
 */
#include "app/app_config.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "lib/version.hpp"

#include "shell/permissions.hpp"

namespace qv {
namespace {

// A rounded square in the app's accent colour with a lighter prompt bar.
std::vector<uint8_t> draw_icon() {
  std::vector<uint8_t> px(kIconSize * kIconSize * 4, 0);
  const double r = 7.0, n = kIconSize;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      double cx = std::clamp(x + 0.5, r, n - r), cy = std::clamp(y + 0.5, r, n - r);
      // Distance to the square inset by r: zero inside it and at most 6.5 along the straight
      // edges, which stay opaque. For x = y = 0 the nearest point is (7, 7), d is about 9.19 and
      // alpha clamps to 0.
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      double alpha = std::clamp(r - d + 0.5, 0.0, 1.0);
      bool bar = y >= 19 && y <= 21 && x >= 14 && x <= 23;
      // Two strokes meeting at the right: row 15 lights x = 12 and 13, row 10 only 8 and 9.
      bool chevron = x >= 8 && x <= 13 && std::abs(std::abs(y - 15) - (13 - x)) <= 1;
      uint8_t* p = &px[(y * kIconSize + x) * 4];
      if (bar || chevron) {
        p[0] = 230, p[1] = 240, p[2] = 255;
      } else {
        p[0] = 37, p[1] = 99, p[2] = 235;
      }
      p[3] = static_cast<uint8_t>(alpha * 255);
    }
  }
  return px;
}

}  // namespace

AppConfig built_in_config() {
  AppConfig c;
  c.product_name = "Quorvane";
  c.version = app_version();
  c.identifier = "com.brendle.quorvane";
  c.description = "Manage Linux servers over SSH";
  c.window = WindowConfig{"main", "index.html", "Quorvane", 1360, 860, 960, 600};
  if (!std::string_view(QV_UPDATE_ENDPOINT).empty()) c.updater.endpoints = {QV_UPDATE_ENDPOINT};
  c.updater.pubkey = QV_UPDATE_PUBKEY;
  return c;
}

AppContext generate_application_context(std::span<const EmbeddedAsset> assets) {
  AppContext ctx{built_in_config(), {}, draw_icon(), AssetTable(assets)};
  auto permitted = permitted_shell_commands();
  ctx.permissions.assign(permitted.begin(), permitted.end());
  return ctx;
}

}  // namespace qv
