/*
 * Pins how an error turns into text and how a failure travels through nested calls that return
 * Result. Callers and users see the display text, while the debug form also names the kind.
 */
#include "lib/app_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace qv {
namespace {

TEST(AppError, DisplayTextsCarryTheVariantPrefix) {
  // The plain and JSON kinds are shown bare, and the other four get a prefix.
  struct Case {
    AppError err;
    const char* shown;
  } cases[] = {
      {AppError::msg("Cancelled"), "Cancelled"},
      {AppError::msg("UNKNOWN_HOST_KEY:SHA256:abc"), "UNKNOWN_HOST_KEY:SHA256:abc"},
      {AppError::ssh("Socket error: disconnected"), "SSH error: Socket error: disconnected"},
      {AppError::sftp("Permission denied"), "SFTP error: Permission denied"},
      {AppError::io("stream did not contain valid UTF-8"),
       "I/O error: stream did not contain valid UTF-8"},
      {AppError::key("unsupported cipher"), "Key error: unsupported cipher"},
      {AppError::json("EOF while parsing a value at line 1 column 0"),
       "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.display(), c.shown) << c.err.debug();
}

TEST(AppError, IoFromErrnoUsesTheSystemText) {
  EXPECT_EQ(AppError::io_errno(ENOENT).display(), "I/O error: No such file or directory");
  EXPECT_EQ(AppError::io_errno(EACCES).kind(), AppError::Kind::Io);
}

TEST(AppError, DebugFormNamesTheVariant) {
  EXPECT_EQ(AppError::key("x").debug(), "Key(x)");
  EXPECT_EQ(AppError::json("y").debug(), "Json(y)");
}

Result<int> half(int n) {
  if (n % 2) return AppError::msg("odd");
  return n / 2;
}
Result<int> quarter(int n) {
  // QV_TRY either declares the variable with the value or returns the error from this function at
  // once.
  QV_TRY(int h, half(n));
  QV_TRY(int q, half(h));
  return q;
}

TEST(Result, TryPassesTheFirstErrorOn) {
  // For 8 the halves are 4 and 2. For 6 the first half is 3, and halving that fails, so the inner
  // error comes out unchanged.
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().display(), "odd");
}

}  // namespace
}  // namespace qv
