// The comment-line envelope of the key files: an optional
// "untrusted comment: ..." line in front of a base64 body.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "base64.hpp"
#include "quorvane/result.hpp"

namespace quorvane {

inline constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";

// kUntrustedCommentPrefix followed by title, joined at compile time: the
// comment line a file is written with. Reads as a std::string_view.
template <std::size_t N>
struct CommentLine {
  std::array<char, kUntrustedCommentPrefix.size() + N - 1> chars{};
  constexpr explicit CommentLine(const char (&title)[N]) {
    auto end =
        std::copy(kUntrustedCommentPrefix.begin(), kUntrustedCommentPrefix.end(), chars.begin());
    std::copy(title, title + N - 1, end);
  }
  constexpr operator std::string_view() const { return {chars.data(), chars.size()}; }  // NOLINT
};

// The part of a key text that is to be base64-decoded: everything after the
// first LF when the first line is a comment line, else the first line alone.
std::string_view trimUntrustedComment(std::string_view text) noexcept;

// Takes the body of a key text and decodes it into out (std::vector or
// SecretBytes), cut to the decoded length. A failure is the decoder's own
// unprefixed error.
template <class Vector>
Status decodeKeyText(std::string_view text, Vector& out) {
  return base64DecodeInto(trimUntrustedComment(text), out);
}

}  // namespace quorvane
