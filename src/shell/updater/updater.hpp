#pragma once
// Finding a newer signed build and putting it in place of the running program's file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/app_error.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/minisign.hpp"

namespace qv {

struct UpdaterSettings {
  std::string endpoint;  // the manifest's HTTPS address
  std::string pubkey;    // base64 of the minisign public key file
  std::string ca_file;   // empty: the system's certificate authorities
  std::string current_version;
  std::filesystem::path executable;  // the file an update replaces
};

// A newer version that the endpoint offers, its trusted comment already checked.
struct UpdateOffer {
  UpdateManifest manifest;
  MinisignSignature signature;
};

// The trusted comment names the product and the version it signs, e.g. "quorvane 0.2.0".
inline constexpr std::string_view kSignedProduct = "quorvane";
inline constexpr uint64_t kMaxUpdateBytes = 512ull << 20;

// nullopt when the manifest offers nothing newer than the running version.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings);

struct InstallEvents {
  std::function<void(std::optional<uint64_t> content_length)> started;
  std::function<void(uint64_t chunk_length)> progress;
  std::function<void()> finished;  // the download is complete; checking and installing follow
};

// Downloads beside the executable, verifies both signatures, then renames over the executable.
// On any failure the executable is left as it was and the temporary file is removed.
Status download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                            const InstallEvents& events);

class ShellCommands;
// updater|check, updater|download_and_install (and the refused download and install) and
// resources|close, working with `settings`. The extension calls this with the built-in ones.
void register_updater_commands(ShellCommands& s, UpdaterSettings settings);

}  // namespace qv
