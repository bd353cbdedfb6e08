#pragma once
// Failures at file and network boundaries are values: a Result holds either
// a value or the text of what went wrong.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tessaly {

struct Error {
  std::string message;
};

template <class T>
class Result {
 public:
  // An error "no value yet": coroutine plumbing default-constructs results.
  Result() : data_(Error{"no value yet"}) {}
  Result(T value) : data_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : data_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(data_); }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<T>(data_); }
  T& value() & { return std::get<T>(data_); }
  T&& value() && { return std::get<T>(std::move(data_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const std::string& error() const { return std::get<Error>(data_).message; }

 private:
  std::variant<T, Error> data_;
};

// The result of an operation that gives nothing back but may fail: the one
// success-or-message type of every layer.
using Status = Result<std::monostate>;
inline Status okStatus() {
  return Status(std::monostate{});
}

}  // namespace tessaly
