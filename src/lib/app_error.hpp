#pragma once
// The one error type of the core. Every command failure reaches the page as display().
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace qv {

class AppError {
 public:
  enum class Kind { Msg, Ssh, Sftp, Io, Key, Json };

  static AppError msg(std::string text) { return {Kind::Msg, std::move(text)}; }
  static AppError ssh(std::string text) { return {Kind::Ssh, std::move(text)}; }
  static AppError sftp(std::string text) { return {Kind::Sftp, std::move(text)}; }
  static AppError io(std::string text) { return {Kind::Io, std::move(text)}; }
  // An operating-system error, shown with the system's own text for errno.
  static AppError io_errno(int err);
  static AppError key(std::string text) { return {Kind::Key, std::move(text)}; }
  static AppError json(std::string text) { return {Kind::Json, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The wrapped error's own text, without the variant's prefix.
  const std::string& source_text() const { return text_; }
  // What the user sees: the variant's prefix followed by the wrapped text.
  std::string display() const;
  // Debugging form naming the variant; never shown to the user.
  std::string debug() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

// Value-or-AppError. A small stand-in for std::expected, which C++20 lacks.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(AppError err) : v_(std::in_place_index<1>, std::move(err)) {}
  // A result of a convertible value type, e.g. a JSON answer built with another JSON flavour.
  template <typename U>
  requires(!std::is_same_v<U, T> && std::is_convertible_v<U, T>) Result(Result<U>&& other)
      : v_(other ? std::variant<T, AppError>(std::in_place_index<0>, T(std::move(other).value()))
                 : std::variant<T, AppError>(std::in_place_index<1>, std::move(other).error())) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const AppError& error() const& { return std::get<1>(v_); }
  AppError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, AppError> v_;
};

struct Unit {
  bool operator==(const Unit&) const = default;
};
using Status = Result<Unit>;
inline Status ok_status() {
  return Unit{};
}

}  // namespace qv

#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
// Binds the value of a Result-returning expression or returns its error from the enclosing
// function: QV_TRY(auto x, f());
#define QV_TRY(decl, expr) QV_TRY_IMPL(QV_CONCAT(qv_try_, __LINE__), decl, expr)
#define QV_TRY_IMPL(tmp, decl, expr)       \
  auto tmp = (expr);                       \
  if (!tmp) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
// Returns the error of a Status-returning expression from the enclosing function.
#define QV_CHECK(expr)                                     \
  do {                                                     \
    auto qv_check_r = (expr);                              \
    if (!qv_check_r) return std::move(qv_check_r).error(); \
  } while (0)
