#pragma once
// A std::string that holds key material or a secret and is wiped when it goes.
#include <openssl/crypto.h>

#include <string>
#include <string_view>

namespace qv {

struct SecretText {
  std::string value;
  SecretText() = default;
  explicit SecretText(std::string v) : value(std::move(v)) {}
  // The two pieces joined, with no copy left behind on the way.
  SecretText(std::string_view first, std::string_view second) {
    value.reserve(first.size() + second.size());
    value.append(first).append(second);
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() {
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
  }
};

}  // namespace qv
