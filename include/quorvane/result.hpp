// Error values and the small result types that carry them.
//
// The library never prints, prompts or exits: every failure comes back as an
// Error whose text is the message the user eventually sees. The one
// exception is a caller's bug: taking the value of a failed Result stops the
// process (see Result::value).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "quorvane/cxx20.hpp"

namespace quorvane {

// What kind of failure an Error is, so that a caller tests a kind instead of
// comparing message texts. The C interface's status codes are the same list.
enum class ErrorKind : int {
  Other = 0,        // none of the kinds below
  Io,               // the file system or another system call; code() holds errno
  MalformedInput,   // a key, signature or trusted keys text that does not parse
  BadSignature,     // a signature or comment signature that does not verify
  KeyIdMismatch,    // the signature names another key ID than the key's
  UnknownKey,       // no trusted key has the signature's key ID
  RevokedKey,       // the key that made the signature is revoked
  OutsideValidity,  // the signature is dated outside the key's validity
  WrongPassword,    // the secret key does not decrypt under the password given
  LegacyRefused,    // a legacy signature where only prehashed ones are accepted
};

// A failure, described by its complete message text. A failure of the
// system's own (no memory for the key derivation, say) also carries its
// errno value, so that a caller can tell it from a wrong password or a bad
// file without reading the text.
class Error {
 public:
  explicit Error(std::string text, int code = 0)
      : text_(std::move(text)), code_(code), kind_(code != 0 ? ErrorKind::Io : ErrorKind::Other) {}
  Error(ErrorKind kind, std::string text, int code = 0)
      : text_(std::move(text)), code_(code), kind_(kind) {}
  const std::string& text() const noexcept { return text_; }
  // The errno value of a system failure (ENOMEM, ...); 0 for every other failure.
  int code() const noexcept { return code_; }
  ErrorKind kind() const noexcept { return kind_; }

  // A KeyIdMismatch names both IDs, so that a caller can show them without
  // reading the text: the key's and the signature's. 0 for other kinds.
  static Error MismatchedKeyIds(std::string text, std::uint64_t keyId,
                                std::uint64_t signatureKeyId) {
    Error e(ErrorKind::KeyIdMismatch, std::move(text));
    e.keyId_ = keyId;
    e.signatureKeyId_ = signatureKeyId;
    return e;
  }
  std::uint64_t keyId() const noexcept { return keyId_; }
  std::uint64_t signatureKeyId() const noexcept { return signatureKeyId_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  int code_ = 0;
  ErrorKind kind_ = ErrorKind::Other;
  std::uint64_t keyId_ = 0;
  std::uint64_t signatureKeyId_ = 0;
};

namespace detail {

// Taking the value of a failed Result is a bug in the caller. It stops the
// process with the error that was not looked at, instead of a bare
// "wrong index" from deep inside the standard library.
[[noreturn]] inline void valueOfFailedResult(const Error& error) noexcept {
  (void)std::fprintf(stderr, "quorvane: value of a failed Result taken; its error: %s\n",
                     error.text().c_str());
  std::abort();
}

// What error() gives for an outcome that holds no error: an empty text and
// code 0, the same object every time.
inline const Error& noError() noexcept {
  static const Error none{std::string()};
  return none;
}

}  // namespace detail

// The outcome of an operation that produces nothing but may fail.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design
  static Status Ok() { return {}; }

  [[nodiscard]] bool ok() const noexcept { return !error_.has_value(); }
  [[nodiscard]] explicit operator bool() const noexcept { return ok(); }
  // The failure. On success there is none to give: the answer is then an
  // Error with an empty text and code() 0, never undefined behaviour.
  const Error& error() const noexcept { return error_ ? *error_ : detail::noError(); }

 private:
  std::optional<Error> error_;
};

// A value of type T or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const noexcept { return v_.index() == 0; }
  [[nodiscard]] explicit operator bool() const noexcept { return ok(); }

  // The value. Taking it from a failed Result is a bug: the process stops
  // with a message on standard error that names the error.
  T& value() & { return *checked(); }
  const T& value() const& { return *checked(); }
  T&& value() && { return std::move(*checked()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The failure; on success, as Status::error(), an empty Error.
  const Error& error() const noexcept {
    const Error* e = std::get_if<1>(&v_);
    return e != nullptr ? *e : detail::noError();
  }
  Status status() const { return ok() ? Status{} : Status{error()}; }

 private:
  T* checked() noexcept {
    T* v = std::get_if<0>(&v_);
    if (v == nullptr) detail::valueOfFailedResult(*std::get_if<1>(&v_));
    return v;
  }
  const T* checked() const noexcept {
    const T* v = std::get_if<0>(&v_);
    if (v == nullptr) detail::valueOfFailedResult(*std::get_if<1>(&v_));
    return v;
  }

  std::variant<T, Error> v_;
};

}  // namespace quorvane
