#include "ssh/private_key.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "lib/base64.hpp"
#include "lib/fd.hpp"
#include "lib/utf8.hpp"
#include "lib/wire.hpp"
#include "ssh/openssh_key_text.hpp"
#include "ssh/ppk.hpp"
#include "ssh/secret_text.hpp"

namespace qv {

namespace {

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";

bool valid_utf8(std::string_view s) {
  SecretText checked(utf8_lossy(s));  // changes the text exactly when it is not valid
  return checked.value == s;
}

// libssh 0.10 crashes on OpenSSH keys encrypted with the AEAD ciphers; read the cipher name from
// the key's header first. libssh finds the key's body its own way (it skips whatever directly
// follows the first marker), so it is handed the body read here, rebuilt between the markers,
// and never a different one.
Result<std::string> checked_openssh_text(std::string_view text) {
  size_t begin = text.find(kOpensshBegin);
  size_t end = text.find(kOpensshEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    return AppError::key("malformed OpenSSH private key");
  }
  SecretText b64;
  b64.value.reserve(end - begin);  // grown in place: no unwiped copy is left behind
  for (char c : text.substr(begin + kOpensshBegin.size(), end - begin - kOpensshBegin.size())) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64.value.push_back(c);
  }
  auto raw = base64_decode(b64.value);
  if (!raw) return AppError::key("malformed OpenSSH private key (bad base64)");
  SecretText bytes(std::string(raw->begin(), raw->end()));
  std::fill(raw->begin(), raw->end(), 0);
  WireReader r(bytes.value);
  auto magic = r.raw(15);
  if (!magic || *magic != std::string_view("openssh-key-v1", 15)) {
    return AppError::key("malformed OpenSSH private key (bad magic)");
  }
  auto cipher = r.string();
  if (!cipher) return AppError::key("malformed OpenSSH private key");
  if (*cipher == "aes256-gcm@openssh.com" || *cipher == "chacha20-poly1305@openssh.com") {
    return AppError::key("keys encrypted with " + std::string(*cipher) +
                         " are not supported; re-encrypt the key with "
                         "`ssh-keygen -p -Z aes256-ctr -f FILE`");
  }
  std::string checked;
  checked.reserve(kOpensshBegin.size() + b64.value.size() + kOpensshEnd.size() + 3);
  checked.append(kOpensshBegin).append("\n").append(b64.value).append("\n");
  checked.append(kOpensshEnd).append("\n");
  return checked;
}

bool has_pem_label(std::string_view text, std::string_view label) {
  return text.find("-----BEGIN " + std::string(label) + "-----") != std::string_view::npos;
}

Result<SshKeyPtr> import_with_libssh(const std::string& text, const std::string& passphrase) {
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase.c_str(), nullptr, nullptr, &key);
  if (rc != SSH_OK || !key) {
    if (key) ssh_key_free(key);
    return AppError::key(passphrase.empty() ? "the key could not be decoded (is it encrypted?)"
                                            : "the key could not be decoded (wrong passphrase?)");
  }
  return SshKeyPtr(key);
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// libssh 0.10 reads a PKCS#8 Ed25519 key but cannot then sign with it ("Out of memory" at
// login); such a key goes to libssh as the OpenSSH key it holds. None for any other key.
std::optional<Result<std::string>> pkcs8_ed25519_as_openssh(std::string_view text,
                                                            const std::string& passphrase) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::nullopt;
  // With no callback OpenSSL takes the last argument as the passphrase and never prompts.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(passphrase.c_str())));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return std::nullopt;
  SecretText seed(std::string(32, '\0'));
  std::string pub(32, '\0');
  size_t seed_len = seed.value.size(), pub_len = pub.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.value.data()),
                                   &seed_len) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()),
                                  &pub_len) != 1 ||
      seed_len != 32 || pub_len != 32) {
    return Result<std::string>(AppError::key("bad Ed25519 key"));
  }
  SecretText part(ed25519_private_part(pub, seed.value));
  return Result<std::string>(openssh_key_text(ed25519_public_blob(pub), part.value, ""));
}

}  // namespace

Result<SshKeyPtr> decode_private_key(std::string_view text, const std::string& passphrase) {
  if (!valid_utf8(text)) return AppError::key("the key file is not text");
  if (looks_like_ppk(text)) {
    QV_TRY(std::string converted, ppk_to_openssh(text, passphrase));
    SecretText openssh(std::move(converted));
    return import_with_libssh(openssh.value, "");
  }
  if (text.find(kOpensshBegin) != std::string_view::npos) {
    QV_TRY(std::string checked, checked_openssh_text(text));
    SecretText openssh(std::move(checked));
    return import_with_libssh(openssh.value, passphrase);
  }
  if (has_pem_label(text, "PRIVATE KEY") || has_pem_label(text, "ENCRYPTED PRIVATE KEY")) {
    if (auto converted = pkcs8_ed25519_as_openssh(text, passphrase)) {
      QV_TRY(std::string openssh_text, std::move(*converted));
      SecretText openssh(std::move(openssh_text));
      return import_with_libssh(openssh.value, "");
    }
  }
  for (std::string_view label :
       {"PRIVATE KEY", "ENCRYPTED PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY"}) {
    if (has_pem_label(text, label)) return import_with_libssh(std::string(text), passphrase);
  }
  return AppError::key("unknown private key format");
}

std::string expand_key_path(const std::string& path) {
  if (path.size() >= 2 && path.compare(0, 2, "~/") == 0) {
    const char* home = std::getenv("HOME");
    if (!home) home = std::getenv("USERPROFILE");
    if (home) {
      std::string base = home;
      if (!base.empty() && base.back() != '/') base.push_back('/');
      return base + path.substr(2);
    }
  }
  return path;
}

Result<SshKeyPtr> load_private_key(const std::string& path, const std::string& passphrase) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return AppError::io_errno(errno);
  SecretText text;
  text.value.reserve(16384);  // fewer reallocations leave fewer stray copies
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      OPENSSL_cleanse(buf, sizeof buf);
      return AppError::io_errno(err);
    }
    if (n == 0) break;
    if (text.value.size() > (1u << 20)) return AppError::key("the file is too large for a key");
    text.value.append(buf, static_cast<size_t>(n));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  return decode_private_key(text.value, passphrase);
}

}  // namespace qv
