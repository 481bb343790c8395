#pragma once
// Finding a newer signed build and putting it in place of the running program's file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/app_error.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/program_file.hpp"

namespace qv {

struct UpdaterSettings {
  std::string endpoint;  // the manifest's HTTPS address
  std::string pubkey;    // base64 of the minisign public key file
  std::string ca_file;   // empty: the system's certificate authorities
  std::string current_version;
  std::filesystem::path executable;  // the file an update replaces
  // The executable as it was when the program started; register_updater_commands records it.
  // An update replaces only that file: one that changed since (another window, or the user,
  // installed a build) is newer than what this process knows of.
  std::optional<FileIdentity> launched{};
  // The download must bring at least this much in every window of this length: a server that
  // trickles bytes cannot keep it running for days. Test builds may shorten the window.
  std::chrono::seconds pace_window{30};
  uint64_t min_bytes_per_window = 30 * 16384;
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

// Downloads beside the executable, verifies both signatures, then renames over the executable,
// keeping its mode. On any failure, or once `cancel` is set, the executable is left as it was
// and nothing of the download remains.
Status download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                            const InstallEvents& events, const std::atomic<bool>* cancel = nullptr);

class ShellCommands;
// updater|check, updater|download_and_install (and the refused download and install) and
// resources|close, working with `settings`. The extension calls this with the built-in ones, at
// launch: it records the executable's identity and clears downloads an earlier run left behind.
// Closing a handle whose download is under way cancels that download.
void register_updater_commands(ShellCommands& s, UpdaterSettings settings);

}  // namespace qv
