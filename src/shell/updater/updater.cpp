/*
 * Fetches the update manifest, decides whether it offers a newer version with a valid signature,
 * and installs such an offer over the running executable. check_for_update produces the
 * UpdateOffer that download_and_install takes, and both pass it through check_offer. The download
 * is written to a staged file and hashed in the same step; its digest, the cancel flag and the
 * executable's identity are then checked in turn. The rename comes last, so a failure in any of
 * these checks leaves the program's file untouched.
 */
#include "shell/updater/updater.hpp"

#include <unistd.h>

#include "lib/file_io.hpp"
#include "shell/updater/https_get.hpp"

namespace qv {
namespace {

AppError not_installed(const std::string& why) {
  return AppError::msg("Cannot install the update: " + why);
}

Result<SemVer> running_version(const UpdaterSettings& s) {
  auto v = parse_semver(s.current_version);
  if (!v)
    return AppError::msg("The running version is not a semantic version: " + s.current_version);
  return *v;
}

// Both entry points call this first, so a build with an empty endpoint or key stops before any
// network access.
Result<MinisignKey> configured_key(const UpdaterSettings& s) {
  if (s.endpoint.empty() || s.pubkey.empty())
    return AppError::msg("Updates are not configured in this build");
  return parse_minisign_key(s.pubkey);
}

// The manifest's version is not signed; the trusted comment is. Without this check a served
// manifest could name any version for an old genuine build and have it installed. The comment is
// exactly "quorvane VERSION", as the signing command in the README makes it.
Status check_signed_version(const MinisignSignature& sig, const std::string& version) {
  // Compares the manifest's version text and not its parsed form: "0.2.0+a" and "0.2.0" rank equal
  // but do not match here.
  if (sig.trusted_comment != std::string(kSignedProduct) + " " + version)
    return AppError::msg("Update signature check failed: the signature is not for " +
                         std::string(kSignedProduct) + " " + version);
  return ok_status();
}

// The offer is checked again at install time: it must still be newer and carry its signed version.
Status check_offer(const UpdaterSettings& s, const MinisignKey& key, const UpdateOffer& offer) {
  QV_TRY(SemVer current, running_version(s));
  // Equal counts as not newer, and so does a pre-release of the running version: 0.2.0-rc.1 is
  // refused when 0.2.0 runs.
  if (compare_semver(offer.manifest.semver, current) <= 0)
    return AppError::msg("Version " + offer.manifest.version + " is not newer than " +
                         s.current_version);
  if (!is_https_url(offer.manifest.url))
    return AppError::msg("The update manifest is invalid: the download address must use https");
  // Must come before the next check, because the comment's text means nothing until its signature
  // has been verified.
  QV_CHECK(verify_trusted_comment(key, offer.signature));
  return check_signed_version(offer.signature, offer.manifest.version);
}

// The file to replace, as it is now: still the one this process started from.
Result<FileIdentity> unchanged_executable(const UpdaterSettings& s) {
  // Without an identity from the start there is nothing to compare with, so the install is
  // refused.
  if (!s.launched) return not_installed("the program's file could not be identified at start");
  auto now = identify_file(s.executable);
  if (!now) return not_installed(now.error().display());
  if (!now->same_file_as(*s.launched))
    return not_installed(
        "the program's file has changed since Quorvane started (another "
        "window may have installed an update); restart first");
  return *now;
}

}  // namespace

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings) {
  QV_TRY(MinisignKey key, configured_key(settings));
  QV_TRY(SemVer current, running_version(settings));
  std::string body;
  HttpsGet req;
  req.url = settings.endpoint;
  req.ca_file = settings.ca_file;
  // The whole body is collected in memory, so the request is given a limit of 1,048,576 bytes.
  req.max_bytes = kMaxManifestBytes;
  req.timeout_s = 60;
  req.on_chunk = [&body](std::span<const uint8_t> chunk) {
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return ok_status();
  };
  QV_CHECK(https_get(req, "update check"));
  QV_TRY(UpdateManifest manifest, parse_update_manifest(body));
  // Nothing newer is a success with an empty result. The signature has not been parsed at this
  // point, so a malformed one goes unreported unless the version is newer.
  if (compare_semver(manifest.semver, current) <= 0) return std::optional<UpdateOffer>();
  QV_TRY(MinisignSignature sig, parse_minisign_signature(manifest.signature));
  UpdateOffer offer{std::move(manifest), std::move(sig)};
  // A newer version that fails these checks is reported as an error, not as "no update".
  QV_CHECK(check_offer(settings, key, offer));
  return std::optional<UpdateOffer>(std::move(offer));
}

Status download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                            const InstallEvents& events, const std::atomic<bool>* cancel) {
  QV_TRY(MinisignKey key, configured_key(settings));
  QV_CHECK(check_offer(settings, key, offer));
  const std::filesystem::path& exe = settings.executable;
  if (exe.empty()) return not_installed("the program's path is unknown");
  const std::filesystem::path dir = exe.parent_path();
  // Replacing a file by rename needs write access to its folder, not to the file. Testing it now
  // avoids a download that could not be installed.
  if (::access(dir.c_str(), W_OK) != 0)
    return not_installed("the folder " + dir.string() + " is not writable");
  // Only the verdict counts here, to fail before downloading; the identity that is used is taken
  // again after the download.
  QV_CHECK(unchanged_executable(settings));
  // `staged` lives until the function returns, so each early return below also discards the
  // download.
  auto staged = StagedFile::create_beside(exe);
  if (!staged) return not_installed(staged.error().display());

  MinisignFileHash hash;
  HttpsGet req;
  req.url = offer.manifest.url;
  req.ca_file = settings.ca_file;
  req.max_bytes = kMaxUpdateBytes;
  req.pace_window = settings.pace_window;
  req.min_bytes_per_window = settings.min_bytes_per_window;
  req.cancel = cancel;
  req.on_start = [&](std::optional<uint64_t> length) {
    // The callbacks are optional, and calling an empty std::function would throw.
    if (events.started) events.started(length);
  };
  req.on_chunk = [&](std::span<const uint8_t> chunk) -> Status {
    QV_CHECK(
        write_all_fd(staged->fd(), {reinterpret_cast<const char*>(chunk.data()), chunk.size()}));
    // The hash gets the same bytes in the same order as the file, so the file need not be read
    // back for verification.
    hash.update(chunk);
    if (events.progress) events.progress(chunk.size());
    return ok_status();
  };
  QV_CHECK(https_get(req, "update download"));
  if (events.finished) events.finished();
  QV_CHECK(verify_file_signature(key, offer.signature, hash.finish()));

  // Last point at which a cancel counts, for one that was set after the final chunk arrived. From
  // here on the install goes through or fails by itself.
  if (cancel && cancel->load()) return AppError::msg("The update download was cancelled");
  // Checked again last: the file may have been replaced while the download ran.
  QV_TRY(FileIdentity current, unchanged_executable(settings));
  // Only the plain permission bits carry over: 04755 becomes 0755. They come from the fresh
  // identity, so a chmod made during the download is kept.
  if (auto st = staged->replace(exe, current.mode & 0777); !st)
    return not_installed(st.error().display());
  return ok_status();
}

}  // namespace qv
