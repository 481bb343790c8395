#pragma once
// A std::string that holds key material or a secret and is wiped when it goes.
#include <openssl/crypto.h>

#include <string>

namespace qv {

struct SecretText {
  std::string value;
  SecretText() = default;
  explicit SecretText(std::string v) : value(std::move(v)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() {
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
  }
};

}  // namespace qv
