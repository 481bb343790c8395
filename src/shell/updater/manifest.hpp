#pragma once
// The update manifest the endpoint serves: a JSON object
//   {"version": "0.2.0", "date": "...", "notes": "...", "url": "https://...", "signature": "..."}
// where `signature` is the text of the download's .minisig file. Unknown keys are ignored.
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "shell/updater/semver.hpp"

namespace qv {

inline constexpr size_t kMaxManifestBytes = 1u << 20;

struct UpdateManifest {
  std::string version;
  SemVer semver;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

Result<UpdateManifest> parse_update_manifest(std::string_view text);

// Downloads only travel over HTTPS.
bool is_https_url(std::string_view url);

}  // namespace qv
