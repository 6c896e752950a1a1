// Result<T>: a value or one user-facing message. Errors cross module
// boundaries as values; exceptions stay inside the adapter that caught them.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tarnfeld {

// Tag type so that Result<std::string> can tell a message from a value.
struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // A temporary hands out its value by value, so that `for (auto& x :
  // *load_something())` owns what it iterates instead of dangling.
  T value() && { return std::get<0>(std::move(v_)); }
  // The value, or `fallback` on a failure.
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T operator*() && { return std::move(*this).value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

// Stores the value of `r` in `field`, or passes its error on: the step of a
// record reader that fills one field from one converted value.
template <class T, class U>
Status assign(T& field, Result<U> r) {
  if (!r) return std::move(r).take_error();
  field = static_cast<T>(std::move(r).value());
  return {};
}

}  // namespace tarnfeld
