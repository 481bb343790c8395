#include "shell/updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "lib/fd.hpp"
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

Result<MinisignKey> configured_key(const UpdaterSettings& s) {
  if (s.endpoint.empty() || s.pubkey.empty())
    return AppError::msg("Updates are not configured in this build");
  return parse_minisign_key(s.pubkey);
}

// The manifest's version is not signed; the trusted comment is. Without this check a served
// manifest could name any version for an old genuine build and have it installed.
Status check_signed_version(const MinisignSignature& sig, const std::string& version) {
  std::string_view c = sig.trusted_comment;
  auto word = [&c]() {
    while (!c.empty() && (c.front() == ' ' || c.front() == '\t')) c.remove_prefix(1);
    size_t end = c.find_first_of(" \t");
    std::string_view w = c.substr(0, end);
    c.remove_prefix(w.size());
    return w;
  };
  std::string_view product = word(), signed_version = word();
  if (product != kSignedProduct || signed_version != version)
    return AppError::msg("Update signature check failed: the signature is not for " +
                         std::string(kSignedProduct) + " " + version);
  return ok_status();
}

// The offer is checked again at install time: it must still be newer and carry its signed version.
Status check_offer(const UpdaterSettings& s, const MinisignKey& key, const UpdateOffer& offer) {
  QV_TRY(SemVer current, running_version(s));
  if (compare_semver(offer.manifest.semver, current) <= 0)
    return AppError::msg("Version " + offer.manifest.version + " is not newer than " +
                         s.current_version);
  if (!is_https_url(offer.manifest.url))
    return AppError::msg("The update manifest is invalid: the download address must use https");
  QV_CHECK(verify_trusted_comment(key, offer.signature));
  return check_signed_version(offer.signature, offer.manifest.version);
}

// The downloaded file until it is renamed into place; removed when anything fails before that.
class TempFile {
 public:
  static Result<TempFile> create_beside(const std::filesystem::path& target) {
    std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    // mkostemp creates exclusively with mode 600.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return AppError::io_errno(errno);
    return TempFile(UniqueFd(fd), std::move(pattern));
  }
  TempFile(TempFile&&) = default;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_.get(); }
  Status close() {
    if (::close(fd_.release()) != 0) return AppError::io_errno(errno);
    return ok_status();
  }
  Status rename_to(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return AppError::io_errno(errno);
    path_.clear();
    return ok_status();
  }

 private:
  TempFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

Result<std::vector<uint8_t>> read_back(int fd, uint64_t size) {
  std::vector<uint8_t> out(size);
  size_t at = 0;
  while (at < out.size()) {
    ssize_t n = ::pread(fd, out.data() + at, out.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AppError::io_errno(errno);
    if (n == 0) return AppError::io("the downloaded file shrank");
    at += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings) {
  QV_TRY(MinisignKey key, configured_key(settings));
  QV_TRY(SemVer current, running_version(settings));
  std::string body;
  HttpsGet req;
  req.url = settings.endpoint;
  req.ca_file = settings.ca_file;
  req.max_bytes = kMaxManifestBytes;
  req.timeout_s = 60;
  req.on_chunk = [&body](std::span<const uint8_t> chunk) {
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return ok_status();
  };
  QV_CHECK(https_get(req, "update check"));
  QV_TRY(UpdateManifest manifest, parse_update_manifest(body));
  if (compare_semver(manifest.semver, current) <= 0) return std::optional<UpdateOffer>();
  QV_TRY(MinisignSignature sig, parse_minisign_signature(manifest.signature));
  UpdateOffer offer{std::move(manifest), std::move(sig)};
  QV_CHECK(check_offer(settings, key, offer));
  return std::optional<UpdateOffer>(std::move(offer));
}

Status download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                            const InstallEvents& events) {
  QV_TRY(MinisignKey key, configured_key(settings));
  QV_CHECK(check_offer(settings, key, offer));
  const std::filesystem::path& exe = settings.executable;
  if (exe.empty()) return not_installed("the program's path is unknown");
  const std::filesystem::path dir = exe.parent_path();
  if (::access(dir.c_str(), W_OK) != 0)
    return not_installed("the folder " + dir.string() + " is not writable");
  auto temp = TempFile::create_beside(exe);
  if (!temp) return not_installed(temp.error().display());

  MinisignFileHash hash;
  uint64_t size = 0;
  HttpsGet req;
  req.url = offer.manifest.url;
  req.ca_file = settings.ca_file;
  req.max_bytes = kMaxUpdateBytes;
  req.on_start = [&](std::optional<uint64_t> length) {
    if (events.started) events.started(length);
  };
  req.on_chunk = [&](std::span<const uint8_t> chunk) -> Status {
    QV_CHECK(write_all_fd(temp->fd(), {reinterpret_cast<const char*>(chunk.data()), chunk.size()}));
    hash.update(chunk);
    size += chunk.size();
    if (events.progress) events.progress(chunk.size());
    return ok_status();
  };
  QV_CHECK(https_get(req, "update download"));
  if (events.finished) events.finished();

  std::vector<uint8_t> whole;
  if (!offer.signature.prehashed) {
    auto bytes = read_back(temp->fd(), size);
    if (!bytes) return not_installed(bytes.error().display());
    whole = std::move(*bytes);
  }
  QV_CHECK(verify_file_signature(key, offer.signature, hash.finish(), whole));

  if (::fsync(temp->fd()) != 0 || ::fchmod(temp->fd(), 0755) != 0)
    return not_installed(AppError::io_errno(errno).display());
  if (auto st = temp->close(); !st) return not_installed(st.error().display());
  if (auto st = temp->rename_to(exe); !st) return not_installed(st.error().display());
  if (auto st = sync_directory(dir); !st) return not_installed(st.error().display());
  return ok_status();
}

}  // namespace qv
