// Runs only inside tests/fixtures/with-keyring.sh and tests/fixtures/sshd.sh: a private keyring
// and a private sshd, never the user's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* keyring = std::getenv("QV_SECRET_SERVICE");
  if (!keyring || std::string(keyring) != "yes" || !std::getenv("QV_SSHD_PORT")) {
    std::fprintf(stderr, "run as tests/fixtures/with-keyring.sh tests/fixtures/sshd.sh %s\n",
                 argv[0]);
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
