// Refuses to run outside the private session of tests/fixtures/with-keyring.sh, so that these
// tests never reach the user's own keyring.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* mode = std::getenv("QV_SECRET_SERVICE");
  if (!mode || std::string(mode) != QV_EXPECTED_SECRET_SERVICE) {
    std::fprintf(
        stderr, "run through tests/fixtures/with-keyring.sh%s (a private D-Bus session)\n",
        std::string(QV_EXPECTED_SECRET_SERVICE) == "no" ? " --without-secret-service" : "");
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
