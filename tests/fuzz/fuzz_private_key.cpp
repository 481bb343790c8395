// Private key files as a user might pick them: every format the reader knows, decoded without a
// passphrase and, where the key derivation the file names is cheap, with a fixed one.
//
// Three things keep this target from spending its time in key derivation instead of parsing:
// - a .ppk's Argon2 parameters may ask for up to 2 GiB and 10000 passes: the fixed passphrase
//   is only tried when every Argon2 value in the file is small (otherwise only "" is tried,
//   which stops before the derivation);
// - an OpenSSH key's bcrypt rounds are the file's own: the fixed passphrase is not tried for
//   more than a few rounds (libssh refuses "" before deriving);
// - encrypted PKCS#8 ("ENCRYPTED PRIVATE KEY") runs PBKDF2 with the file's iteration count
//   even for "", inside OpenSSL: such inputs are skipped.
// A .ppk's MAC stops almost every mutation before the key fields, so an unencrypted .ppk is
// also decoded with its MAC recomputed, as a hostile file would carry it.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "lib/base64.hpp"
#include "lib/text_lines.hpp"
#include "lib/wire.hpp"
#include "ssh/ppk.hpp"
#include "ssh/private_key.hpp"

namespace {

using qv::split_lines;
using qv::fuzz::check;

constexpr const char* kPassphrase = "quorvane-fuzz";

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";

// The number the .ppk reader would take from a header value, if any.
std::optional<unsigned long> ppk_number(std::string_view value) {
  try {
    size_t used = 0;
    std::string s(value);
    unsigned long v = std::stoul(s, &used);
    if (used != s.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// True when no Argon2 line anywhere in the file asks for more than a small derivation.
bool ppk_derivation_is_cheap(std::string_view text) {
  struct Limit {
    std::string_view prefix;
    unsigned long max;
  };
  static constexpr Limit kLimits[] = {
      {"Argon2-Memory: ", 1024}, {"Argon2-Passes: ", 4}, {"Argon2-Parallelism: ", 4}};
  for (std::string_view line : split_lines(text))
    for (const Limit& l : kLimits)
      if (line.starts_with(l.prefix))
        if (auto v = ppk_number(line.substr(l.prefix.size())); v && *v > l.max) return false;
  return true;
}

// True when the OpenSSH key names bcrypt with more than a few rounds. A header that cannot be
// read this far is refused before or by libssh, which reads the same bytes, without deriving.
bool openssh_derivation_is_slow(std::string_view text) {
  size_t begin = text.find(kOpensshBegin);
  size_t end = text.find(kOpensshEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return false;
  std::string b64;
  for (char c : text.substr(begin + kOpensshBegin.size(), end - begin - kOpensshBegin.size()))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64.push_back(c);
  auto raw = qv::base64_decode(b64);
  if (!raw) return false;
  std::string bytes(raw->begin(), raw->end());
  qv::WireReader r(bytes);
  auto magic = r.raw(15);
  auto cipher = magic ? r.string() : std::nullopt;
  auto kdf = cipher ? r.string() : std::nullopt;
  auto options = kdf ? r.string() : std::nullopt;
  if (!options || *kdf != "bcrypt") return false;
  qv::WireReader o(*options);
  auto salt = o.string();
  auto rounds = salt ? o.u32() : std::nullopt;
  return rounds && *rounds > 4;
}

std::string hex(const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

std::optional<std::string> decode_lines(const std::vector<std::string_view>& lines, size_t& i,
                                        std::string_view count_text) {
  auto n = ppk_number(count_text);
  if (!n || *n > lines.size() - i) return std::nullopt;
  std::string b64;
  for (size_t k = 0; k < *n; ++k) b64.append(lines[i + k]);
  i += *n;
  auto bytes = qv::base64_decode(b64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// The unencrypted .ppk with every Private-MAC line set to the MAC of its contents; none when the
// file is not read that far.
std::optional<std::string> with_correct_mac(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.empty()) return std::nullopt;
  auto header =
      [](std::string_view line) -> std::optional<std::pair<std::string_view, std::string_view>> {
    size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    return std::make_pair(line.substr(0, colon), line.substr(colon + 2));
  };
  auto first = header(lines[0]);
  if (!first) return std::nullopt;
  int version = first->first == "PuTTY-User-Key-File-2"   ? 2
                : first->first == "PuTTY-User-Key-File-3" ? 3
                                                          : 0;
  if (!version) return std::nullopt;
  std::map<std::string_view, std::string_view> fields;
  std::optional<std::string> public_blob, private_blob;
  std::vector<size_t> mac_lines;
  for (size_t i = 1; i < lines.size();) {
    if (lines[i].empty()) {
      ++i;
      continue;
    }
    auto h = header(lines[i++]);
    if (!h) return std::nullopt;
    if (h->first == "Public-Lines") {
      if (!(public_blob = decode_lines(lines, i, h->second))) return std::nullopt;
    } else if (h->first == "Private-Lines") {
      if (!(private_blob = decode_lines(lines, i, h->second))) return std::nullopt;
    } else {
      if (h->first == "Private-MAC") mac_lines.push_back(i - 1);
      fields[h->first] = h->second;
    }
  }
  auto enc = fields.find("Encryption");
  if (!public_blob || !private_blob || mac_lines.empty() || enc == fields.end() ||
      enc->second != "none")
    return std::nullopt;
  auto comment = fields.find("Comment");
  std::string data;
  qv::wire_string(data, first->second);
  qv::wire_string(data, enc->second);
  qv::wire_string(data, comment == fields.end() ? std::string_view() : comment->second);
  qv::wire_string(data, *public_blob);
  qv::wire_string(data, *private_blob);
  std::string key;
  if (version == 2) {
    static constexpr std::string_view kMacKey = "putty-private-key-file-mac-key";
    uint8_t d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(kMacKey.data()), kMacKey.size(), d);
    key.assign(reinterpret_cast<char*>(d), sizeof d);
  }
  static const char kNoKey = 0;
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (!HMAC(version == 2 ? EVP_sha1() : EVP_sha256(), key.empty() ? &kNoKey : key.data(),
            static_cast<int>(key.size()), reinterpret_cast<const uint8_t*>(data.data()),
            data.size(), md, &md_len))
    return std::nullopt;
  std::string mac_line = "Private-MAC: " + hex(md, md_len);
  std::string out;
  for (size_t i = 0, m = 0; i < lines.size(); ++i) {
    if (m < mac_lines.size() && mac_lines[m] == i) {
      out += mac_line;
      ++m;
    } else {
      out += lines[i];
    }
    out += '\n';
  }
  return out;
}

// A decoded key must be whole enough to give its public half. (libssh 0.10 cannot write the
// public half of a PKCS#8 Ed25519 key, so writing it is tried but not required.)
void use_key(const qv::SshKeyPtr& key) {
  check(ssh_key_type(key.get()) != SSH_KEYTYPE_UNKNOWN, "a decoded key has no type");
  ssh_key pub = nullptr;
  check(ssh_pki_export_privkey_to_pubkey(key.get(), &pub) == SSH_OK && pub,
        "a decoded key gives no public key");
  qv::SshKeyPtr pub_owner(pub);
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(pub, &b64) == SSH_OK) ssh_string_free_char(b64);
}

void decode(std::string_view text, bool try_passphrase) {
  if (auto key = qv::decode_private_key(text, "")) use_key(*key);
  if (try_passphrase)
    if (auto key = qv::decode_private_key(text, kPassphrase)) use_key(*key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find("ENCRYPTED PRIVATE KEY") != std::string_view::npos) return 0;

  if (qv::looks_like_ppk(text)) {
    bool cheap = ppk_derivation_is_cheap(text);
    // Straight to the converter too: the decoder refuses text that is not UTF-8 first.
    (void)qv::ppk_to_openssh(text, "");
    decode(text, cheap);
    if (auto fixed = with_correct_mac(text)) {
      (void)qv::ppk_to_openssh(*fixed, "");
      decode(*fixed, false);
    }
    return 0;
  }
  decode(text, !openssh_derivation_is_slow(text));
  return 0;
}
