#include "ssh/ppk.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "lib/base64.hpp"
#include "lib/random.hpp"
#include "lib/text_lines.hpp"
#include "lib/wire.hpp"
#include "ssh/openssh_key_text.hpp"
#include "ssh/secret_text.hpp"

namespace qv {

namespace {

AppError malformed(const std::string& what) {
  return AppError::key("malformed PuTTY key file: " + what);
}

struct PpkFile {
  int version = 0;
  std::string algorithm;
  std::map<std::string, std::string> fields;
  std::string public_blob;
  std::string private_blob;  // still encrypted when Encryption is not "none"
};

std::optional<std::pair<std::string, std::string>> header(std::string_view line) {
  size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
}

std::optional<std::string> decode_lines(const std::vector<std::string_view>& lines, size_t& i,
                                        const std::string& count_text) {
  size_t n = 0;
  try {
    size_t used = 0;
    n = std::stoul(count_text, &used);
    if (used != count_text.size()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  if (n > lines.size() - i) return std::nullopt;
  std::string b64;
  for (size_t k = 0; k < n; ++k) b64.append(lines[i + k]);
  i += n;
  auto bytes = base64_decode(b64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

Result<PpkFile> parse(std::string_view text) {
  auto lines = split_lines(text);
  PpkFile f;
  size_t i = 0;
  if (lines.empty()) return malformed("empty file");
  auto first = header(lines[i++]);
  if (!first) return malformed("missing header");
  if (first->first == "PuTTY-User-Key-File-2") {
    f.version = 2;
  } else if (first->first == "PuTTY-User-Key-File-3") {
    f.version = 3;
  } else {
    return AppError::key("unsupported PuTTY key file version (" + first->first + ")");
  }
  f.algorithm = first->second;
  bool have_public = false, have_private = false;
  while (i < lines.size()) {
    if (lines[i].empty()) {
      ++i;
      continue;
    }
    auto h = header(lines[i++]);
    if (!h) return malformed("unexpected line");
    if (h->first == "Public-Lines") {
      auto blob = decode_lines(lines, i, h->second);
      if (!blob) return malformed("bad public key lines");
      f.public_blob = std::move(*blob);
      have_public = true;
    } else if (h->first == "Private-Lines") {
      auto blob = decode_lines(lines, i, h->second);
      if (!blob) return malformed("bad private key lines");
      f.private_blob = std::move(*blob);
      have_private = true;
    } else {
      f.fields[h->first] = h->second;
    }
  }
  if (!have_public || !have_private || !f.fields.count("Encryption") ||
      !f.fields.count("Private-MAC")) {
    return malformed("missing fields");
  }
  return f;
}

std::optional<std::string> from_hex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nib(hex[i]), lo = nib(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::optional<uint32_t> parse_u32(const std::map<std::string, std::string>& fields,
                                  const char* key) {
  auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  try {
    size_t used = 0;
    unsigned long v = std::stoul(it->second, &used);
    if (used != it->second.size() || v > 0xffffffffUL) return std::nullopt;
    return static_cast<uint32_t>(v);
  } catch (...) {
    return std::nullopt;
  }
}

struct Keys {
  SecretText cipher_key;  // 32 bytes
  SecretText iv;          // 16 bytes
  SecretText mac_key;
};

Result<std::shared_ptr<Keys>> derive_keys(const PpkFile& f, const std::string& passphrase,
                                          bool encrypted) {
  auto keys = std::make_shared<Keys>();
  if (f.version == 2) {
    if (encrypted) {
      std::string material;
      for (uint32_t counter = 0; counter < 2; ++counter) {
        std::string in;
        wire_u32(in, counter);
        in += passphrase;
        uint8_t d[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const uint8_t*>(in.data()), in.size(), d);
        OPENSSL_cleanse(in.data(), in.size());
        material.append(reinterpret_cast<char*>(d), sizeof d);
        OPENSSL_cleanse(d, sizeof d);
      }
      keys->cipher_key.value = material.substr(0, 32);
      OPENSSL_cleanse(material.data(), material.size());
      keys->iv.value.assign(16, '\0');
    }
    std::string in = "putty-private-key-file-mac-key" + (encrypted ? passphrase : std::string());
    uint8_t d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(in.data()), in.size(), d);
    OPENSSL_cleanse(in.data(), in.size());
    keys->mac_key.value.assign(reinterpret_cast<char*>(d), sizeof d);
    OPENSSL_cleanse(d, sizeof d);
    return keys;
  }
  if (!encrypted) return keys;  // version 3 without encryption: an empty MAC key
  auto kdf = f.fields.find("Key-Derivation");
  auto memory = parse_u32(f.fields, "Argon2-Memory");
  auto passes = parse_u32(f.fields, "Argon2-Passes");
  auto lanes = parse_u32(f.fields, "Argon2-Parallelism");
  auto salt_it = f.fields.find("Argon2-Salt");
  if (kdf == f.fields.end() || !memory || !passes || !lanes || salt_it == f.fields.end()) {
    return malformed("missing key derivation fields");
  }
  auto salt = from_hex(salt_it->second);
  if (!salt) return malformed("bad Argon2 salt");
  // A file is outside input: refuse parameters no real key uses rather than exhausting memory.
  if (*memory > (1u << 21) || *passes == 0 || *passes > 10000 || *lanes == 0 || *lanes > 64) {
    return AppError::key("unsupported Argon2 parameters in PuTTY key file");
  }
  argon2_type type;
  if (kdf->second == "Argon2id") {
    type = Argon2_id;
  } else if (kdf->second == "Argon2i") {
    type = Argon2_i;
  } else if (kdf->second == "Argon2d") {
    type = Argon2_d;
  } else {
    return AppError::key("unsupported key derivation in PuTTY key file: " + kdf->second);
  }
  SecretText out(std::string(80, '\0'));
  int rc = argon2_hash(*passes, *memory, *lanes, passphrase.data(), passphrase.size(), salt->data(),
                       salt->size(), out.value.data(), out.value.size(), nullptr, 0, type,
                       ARGON2_VERSION_13);
  if (rc != ARGON2_OK) {
    return AppError::key(std::string("key derivation failed: ") + argon2_error_message(rc));
  }
  keys->cipher_key.value = out.value.substr(0, 32);
  keys->iv.value = out.value.substr(32, 16);
  keys->mac_key.value = out.value.substr(48, 32);
  return keys;
}

Status decrypt_in_place(SecretText& blob, const Keys& keys) {
  if (blob.value.size() % 16 != 0) return malformed("encrypted data is not a whole block count");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  auto* data = reinterpret_cast<uint8_t*>(blob.value.data());
  int len = 0, fin = 0;
  bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const uint8_t*>(keys.cipher_key.value.data()),
                         reinterpret_cast<const uint8_t*>(keys.iv.value.data())) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
      EVP_DecryptUpdate(ctx.get(), data, &len, data, static_cast<int>(blob.value.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), data + len, &fin) == 1;
  if (!ok) return AppError::key("could not decrypt the PuTTY key");
  return ok_status();
}

bool mac_matches(const PpkFile& f, const std::string& encryption, const std::string& comment,
                 const std::string& private_plain, const Keys& keys) {
  std::string data;
  wire_string(data, f.algorithm);
  wire_string(data, encryption);
  wire_string(data, comment);
  wire_string(data, f.public_blob);
  wire_string(data, private_plain);
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  static const char kNoKey = 0;
  const char* key = keys.mac_key.value.empty() ? &kNoKey : keys.mac_key.value.data();
  const EVP_MD* hash = f.version == 2 ? EVP_sha1() : EVP_sha256();
  bool ok =
      HMAC(hash, key, static_cast<int>(keys.mac_key.value.size()),
           reinterpret_cast<const uint8_t*>(data.data()), data.size(), md, &md_len) != nullptr;
  OPENSSL_cleanse(data.data(), data.size());
  auto expected = from_hex(f.fields.at("Private-MAC"));
  return ok && expected && expected->size() == md_len &&
         CRYPTO_memcmp(expected->data(), md, md_len) == 0;
}

// The type-specific part of an OpenSSH private key section.
Result<std::string> openssh_private_part(const std::string& algorithm, std::string_view pub,
                                         std::string_view priv) {
  WireReader p(pub), s(priv);
  auto type = p.string();
  if (!type || *type != algorithm) return malformed("public key does not match its algorithm");
  std::string out;
  wire_string(out, algorithm);
  if (algorithm == "ssh-rsa") {
    auto e = p.string(), n = p.string();
    auto d = s.string(), pp = s.string(), q = s.string(), iqmp = s.string();
    if (!e || !n || !d || !pp || !q || !iqmp) return malformed("bad RSA key");
    for (auto v : {*n, *e, *d, *iqmp, *pp, *q}) wire_string(out, v);
    return out;
  }
  if (algorithm.rfind("ecdsa-sha2-", 0) == 0) {
    auto curve = p.string(), point = p.string();
    auto d = s.string();
    if (!curve || !point || !d) return malformed("bad ECDSA key");
    for (auto v : {*curve, *point, *d}) wire_string(out, v);
    return out;
  }
  if (algorithm == "ssh-ed25519") {
    auto pk = p.string();
    auto seed_field = s.string();
    if (!pk || pk->size() != 32 || !seed_field) return malformed("bad Ed25519 key");
    std::string_view seed = *seed_field;
    if (seed.size() == 33 && seed[0] == '\0') seed.remove_prefix(1);
    if (seed.size() != 32) return malformed("bad Ed25519 private key length");
    return ed25519_private_part(*pk, seed);
  }
  return AppError::key("unsupported key type in PuTTY key file: " + algorithm);
}

}  // namespace

bool looks_like_ppk(std::string_view text) {
  return text.rfind("PuTTY-User-Key-File-", 0) == 0;
}

Result<std::string> ppk_to_openssh(std::string_view text, const std::string& passphrase) {
  QV_TRY(PpkFile f, parse(text));
  const std::string& encryption = f.fields.at("Encryption");
  std::string comment = f.fields.count("Comment") ? f.fields.at("Comment") : std::string();
  bool encrypted;
  if (encryption == "none") {
    encrypted = false;
  } else if (encryption == "aes256-cbc") {
    encrypted = true;
  } else {
    return AppError::key("unsupported PuTTY key encryption: " + encryption);
  }
  if (encrypted && passphrase.empty())
    return AppError::key("the key is encrypted: passphrase required");
  QV_TRY(std::shared_ptr<Keys> keys, derive_keys(f, passphrase, encrypted));
  SecretText priv(std::move(f.private_blob));
  if (encrypted) {
    QV_CHECK(decrypt_in_place(priv, *keys));
  }
  if (!mac_matches(f, encryption, comment, priv.value, *keys)) {
    return AppError::key(encrypted ? "wrong passphrase (the key's MAC does not match)"
                                   : "the key file is damaged (its MAC does not match)");
  }
  QV_TRY(std::string part, openssh_private_part(f.algorithm, f.public_blob, priv.value));
  SecretText part_secret(std::move(part));
  return openssh_key_text(f.public_blob, part_secret.value, comment);
}

}  // namespace qv
