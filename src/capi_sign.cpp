// The C interface's signing: a buffer, a file or a stream, with both
// comments, giving the signature file text.
#include <memory>
#include <string>
#include <vector>

#include "capi.hpp"
#include "capi_stream.hpp"
#include "quorvane/sign.hpp"

using namespace quorvane;
using namespace quorvane::capi;

namespace {

// The block the stream is read in.
constexpr std::size_t kReadBlock = std::size_t{256} << 10;

// Of the failures that signing with a key in memory can meet, those that
// are not the system's are the comments' (a line break, too long).
constexpr quorvane_status kSignFallback = QUORVANE_ERROR_INVALID_ARGUMENT;

// Last step of the three signing calls. statusOf gives kSignFallback only to an error of kind
// Other with no system code, so an unreadable file still reports QUORVANE_ERROR_IO and ENOMEM
// reports QUORVANE_ERROR_NO_MEMORY.
quorvane_status hand(const Result<std::string>& text, char** signature, size_t* length) {
  if (!text) return fail(text.error(), kSignFallback);
  *signature = copyOut(*text);
  // The count leaves out the NUL that copyOut appends: a 300-byte text takes 301 bytes and reports
  // 300. It is written after copyOut, which throws when memory runs out, so a failed copy leaves
  // it unset here.
  if (length != nullptr) *length = text->size();
  return succeed();
}

// Null and "" both select the default, so a caller cannot ask for an empty untrusted comment. The
// view points into the caller's string, which has to outlive its use.
std::string_view untrustedOf(const char* comment) {
  return comment == nullptr || *comment == '\0' ? DefaultUntrustedComment
                                                : std::string_view(comment);
}

}  // namespace

extern "C" {

quorvane_status quorvane_sign_buffer(const quorvane_secret_key* key, const void* data,
                                     size_t length, const char* trustedComment,
                                     const char* untrustedComment, char** signature,
                                     size_t* signatureLength) {
  clear(signature);
  return guarded([&] {
    const quorvane_secret_key* k = handle(key);
    // The trusted comment is required here and in the stream call; only quorvane_sign_file accepts
    // null for it.
    if (k == nullptr || signature == nullptr || trustedComment == nullptr ||
        !validBytes(data, length)) {
      return invalidArgument("quorvane: sign: no key, no data, no trusted comment or no place for the signature");
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // A null data pointer becomes an empty span, so signing an empty message needs no dummy
    // address.
    return hand(SignWithComments(k->key, std::span(bytes, bytes == nullptr ? 0 : length),
                                 trustedComment, untrustedOf(untrustedComment)),
                signature, signatureLength);
  });
}

quorvane_status quorvane_sign_file(const quorvane_secret_key* key, const char* path,
                                   const char* trustedComment, const char* untrustedComment,
                                   char** signature, size_t* signatureLength) {
  clear(signature);
  return guarded([&] {
    const quorvane_secret_key* k = handle(key);
    // trustedComment is left out of this test on purpose: null is turned into "" below, which
    // SignFile replaces with its default.
    if (k == nullptr || signature == nullptr || path == nullptr) {
      return invalidArgument("quorvane: sign: no key, no path or no place for the signature");
    }
    // SignFile fills in the program's defaults for empty comments.
    return hand(SignFile(k->key, path, trustedComment == nullptr ? "" : trustedComment,
                         untrustedOf(untrustedComment)),
                signature, signatureLength);
  });
}

quorvane_status quorvane_sign_stream(const quorvane_secret_key* key, quorvane_read_fn read,
                                     void* context, const char* trustedComment,
                                     const char* untrustedComment, char** signature,
                                     size_t* signatureLength) {
  clear(signature);
  return guarded([&] {
    const quorvane_secret_key* k = handle(key);
    if (k == nullptr || signature == nullptr || read == nullptr || trustedComment == nullptr) {
      return invalidArgument("quorvane: sign: no key, no read callback, no trusted comment or no place for the signature");
    }
    // Both views point into the caller's strings and are used again after the whole stream is
    // read, so the read callback must not change or release either comment.
    const std::string_view trusted(trustedComment);
    const std::string_view untrusted = untrustedOf(untrustedComment);
    // A comment that cannot be signed is refused before anything is read.
    if (trusted.find_first_of("\r\n") != std::string_view::npos) {
      return invalidArgument("quorvane: trusted comment must be a single line");
    }
    if (untrusted.find_first_of("\r\n") != std::string_view::npos) {
      return invalidArgument("quorvane: untrusted comment must be a single line");
    }
    // Declared before the reader made from it, so the reader is destroyed first. It is also asked
    // about an overrun after a failed read.
    CallbackStream stream(read, context);
    std::unique_ptr<Reader> reader = NewReader(stream);
    if (!reader) throw std::bad_alloc();
    std::vector<std::uint8_t> block(kReadBlock);
    // Drives the reader to the end of the stream. The bytes landing in block are not looked at
    // here and each pass may overwrite them; the reader itself makes the signature once the loop
    // ends.
    for (;;) {
      ReadResult r = reader->Read(block);
      // The error is tested before eof, so a failed read cannot pass for the end of the message
      // and lead to a signature over part of it.
      if (r.error) {
        // A callback returning 300000 for a 262144-byte request sets overran and becomes
        // QUORVANE_ERROR_INVALID_ARGUMENT; a negative count carries ErrorKind::Io and becomes
        // QUORVANE_ERROR_IO.
        return stream.overran() ? invalidArgument(r.error->text())
                                : fail(*r.error, QUORVANE_ERROR_IO);
      }
      if (r.eof) break;
    }
    // Reached only through the eof break, so the signature covers the stream up to its end.
    return hand(reader->SignWithComments(k->key, trusted, untrusted), signature, signatureLength);
  });
}

}  // extern "C"
