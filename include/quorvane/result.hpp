// Error values and the small result types that carry them.
//
// The library never prints, prompts or exits: every failure comes back as an
// Error whose text is the message the user eventually sees.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorvane {

// A failure, described by its complete message text. A failure of the
// system's own (no memory for the key derivation, say) also carries its
// errno value, so that a caller can tell it from a wrong password or a bad
// file without reading the text.
class Error {
 public:
  explicit Error(std::string text, int code = 0) : text_(std::move(text)), code_(code) {}
  const std::string& text() const noexcept { return text_; }
  // The errno value of a system failure (ENOMEM, ...); 0 for every other failure.
  int code() const noexcept { return code_; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  int code_ = 0;
};

// The outcome of an operation that produces nothing but may fail.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design
  static Status Ok() { return {}; }

  [[nodiscard]] bool ok() const noexcept { return !error_.has_value(); }
  [[nodiscard]] explicit operator bool() const noexcept { return ok(); }
  // Only valid when !ok().
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// A value of type T or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const noexcept { return v_.index() == 0; }
  [[nodiscard]] explicit operator bool() const noexcept { return ok(); }

  // Only valid when ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only valid when !ok().
  const Error& error() const { return std::get<1>(v_); }
  Status status() const { return ok() ? Status{} : Status{error()}; }

 private:
  std::variant<T, Error> v_;
};

}  // namespace quorvane
