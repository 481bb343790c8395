#include "ssh/openssh_key_text.hpp"

#include <cstdint>

#include "lib/base64.hpp"
#include "lib/random.hpp"
#include "lib/wire.hpp"
#include "ssh/secret_text.hpp"

namespace qv {

std::string openssh_key_text(const std::string& public_blob, const std::string& private_part,
                             const std::string& comment) {
  uint8_t check_bytes[4] = {0, 0, 0, 0};
  (void)fill_random(check_bytes);
  uint32_t check = (uint32_t{check_bytes[0]} << 24) | (uint32_t{check_bytes[1]} << 16) |
                   (uint32_t{check_bytes[2]} << 8) | check_bytes[3];
  SecretText section;
  wire_u32(section.value, check);
  wire_u32(section.value, check);
  section.value += private_part;
  wire_string(section.value, comment);
  for (char pad = 1; section.value.size() % 8 != 0; ++pad) section.value.push_back(pad);

  SecretText blob(std::string("openssh-key-v1", 15));  // with its terminating NUL
  wire_string(blob.value, "none");
  wire_string(blob.value, "none");
  wire_string(blob.value, "");
  wire_u32(blob.value, 1);
  wire_string(blob.value, public_blob);
  wire_string(blob.value, section.value);

  SecretText b64(base64_encode(blob.value));
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t i = 0; i < b64.value.size(); i += 70) {
    text.append(b64.value, i, 70);
    text.push_back('\n');
  }
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  return text;
}

std::string ed25519_private_part(std::string_view public_key, std::string_view seed) {
  std::string out;
  wire_string(out, "ssh-ed25519");
  wire_string(out, public_key);
  SecretText sk(std::string(seed) + std::string(public_key));
  wire_string(out, sk.value);
  return out;
}

std::string ed25519_public_blob(std::string_view public_key) {
  std::string out;
  wire_string(out, "ssh-ed25519");
  wire_string(out, public_key);
  return out;
}

}  // namespace qv
