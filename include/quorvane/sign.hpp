// Signing and verification. New signatures cover the BLAKE2b-512 digest of
// the message, taken by a Reader while the message streams through it;
// legacy signatures over the message itself are still verified.
#pragma once

#include "quorvane/cxx20.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/export.h"
#include "quorvane/private_key.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/result.hpp"
#include "quorvane/signature.hpp"
#include "quorvane/signer.hpp"
#include "quorvane/stream.hpp"

namespace quorvane {

class Blake2b512;

// Which kinds of signature a verification accepts. The kind tag ("ED" or
// "Ed") is covered by neither signature, so anyone can relabel a prehashed
// signature as a legacy one. It then verifies as a legacy signature of the
// 64-byte digest: a 64-byte file that holds the signed file's BLAKE2b-512
// digest passes for signed. PrehashedOnly refuses legacy signatures, and
// with them that relabelling.
enum class Accept { AnyKind, PrehashedOnly };

// Every signature is verified under the signer's public key before it is
// given out; one that does not hold (a faulty token or driver, a token whose
// public key object is not the secret key's pair, a fault in memory) is this
// error, of kind BadSignature, and no signature text.
inline constexpr std::string_view UnverifiedSignature =
    "quorvane: the new signature does not verify under the signer's public key";

// What a successful verification vouches for: the signature's kind and its
// trusted comment, covered by the comment signature.
struct Verified {
  std::uint16_t Algorithm = 0;  // AlgorithmPrehashed or AlgorithmLegacy
  std::string TrustedComment;
};

// A stream that hashes every byte it hands out. It does not own or close
// the stream it wraps. One Reader serves one message.
//
// A Reader is made only by NewReader. Nothing here throws: a Reader whose
// hash could not be set up (no memory) reports that error from Read, before
// reading anything, and then neither signs nor verifies.
class QUORVANE_EXPORT Reader final : public Stream {
 public:
  ~Reader() override;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads from the wrapped stream and hashes the bytes returned, also those
  // that come with an error. A stream that gives nothing, without its end
  // or an error, 100 times in a row gets an error added to the 100th read
  // ("quorvane: read made no progress: ..."), so that no read loop spins on it.
  ReadResult Read(std::span<std::uint8_t> buffer) override;

  // The signature file text over the digest of everything read so far.
  // Taking the digest leaves the running hash untouched. A comment holding
  // a line feed or a carriage return is refused ("quorvane: trusted comment
  // must be a single line", "quorvane: untrusted comment must be a single
  // line"): it would make a signature file that never verifies. So are
  // comments that would make the text larger than SignatureFromFile reads
  // (MaxTextSize): "quorvane: the comments are too long: ...".
  // key is a PrivateKey or any other Signer; a signer's failure (a token
  // removed) comes back as the error, a signature that does not verify
  // under key.Public() as UnverifiedSignature.
  Result<std::string> SignWithComments(const Signer& key, std::string_view trustedComment,
                                       std::string_view untrustedComment) const;

  // True when signatureText is a valid prehashed signature by key of the
  // whole message, comment signature included. False until the wrapped
  // stream has reported its end (without an error): a Reader vouches only
  // for a message read to its end.
  [[nodiscard]] bool Verify(const PublicKey& key, std::string_view signatureText) const;

  // The same test on a parsed signature, giving what it verified: the kind
  // and the trusted comment, so that no caller shows a comment that was not
  // checked. A legacy signature is tested against the digest, as Verify
  // does; with Accept::PrehashedOnly it is refused. The error says why
  // ("quorvane: signature verification failed", "quorvane: key IDs do not
  // match", "quorvane: the message was not read to its end", ...).
  Result<Verified> VerifySignature(const PublicKey& key, const Signature& signature,
                                   Accept accept = Accept::AnyKind) const;

 private:
  explicit Reader(Stream& message) noexcept;
  friend QUORVANE_EXPORT std::unique_ptr<Reader> NewReader(Stream& message) noexcept;

  Result<std::array<std::uint8_t, 64>> digest() const;

  Stream& message;
  std::unique_ptr<Blake2b512> hash;
  bool ended = false;  // the last read reported the end and no error
  int emptyReads = 0;  // reads in a row that gave no bytes, no end and no error
};

// A new Reader over message, its hash empty. Null only when there is no
// memory for the Reader itself.
QUORVANE_EXPORT std::unique_ptr<Reader> NewReader(Stream& message) noexcept;

// The signature file text of a whole message held in memory: a prehashed
// signature over its BLAKE2b-512 digest, the same text that a Reader drained
// of the same bytes gives. The comments are used as given (the trusted one
// first); their errors are those of Reader::SignWithComments.
QUORVANE_EXPORT Result<std::string> SignWithComments(const PrivateKey& key, std::span<const std::uint8_t> message,
                                     std::string_view trustedComment,
                                     std::string_view untrustedComment);

// True when signatureText is a valid signature by key of the whole message,
// of either kind (a prehashed one is checked against the message's digest).
[[nodiscard]] QUORVANE_EXPORT bool Verify(const PublicKey& key, std::span<const std::uint8_t> message,
                          std::string_view signatureText);

// The same test on a parsed signature, giving what it verified (see
// Reader::VerifySignature for accept and the errors).
QUORVANE_EXPORT Result<Verified> VerifySignature(const PublicKey& key, std::span<const std::uint8_t> message,
                                 const Signature& signature, Accept accept = Accept::AnyKind);

// Reads message to its end and verifies signature over it, whichever its
// kind: a prehashed signature through a Reader, in constant memory; a legacy
// one covers the message itself, which is then held in memory whole. Errors
// of the stream come back unchanged; a stream that stops giving bytes
// without reporting its end fails as it does in a Reader.
QUORVANE_EXPORT Result<Verified> VerifyStream(const PublicKey& key, Stream& message, const Signature& signature,
                              Accept accept = Accept::AnyKind);

// The comments a signature gets when the signer names none: the trusted one
// is made per file when it is signed.
inline constexpr std::string_view DefaultUntrustedComment = "signature from quorvane secret key";
// "timestamp:SECONDS\tfilename:NAME": the time as whole seconds since the
// Unix epoch and the last element of path (on Windows after either
// separator or a drive prefix).
QUORVANE_EXPORT std::string DefaultTrustedComment(std::string_view path, std::int64_t unixSeconds);

// Signs the file at path: reads it to its end through a Reader and returns
// the signature file text (to be written beside it, as path + ".quorvan").
// An empty trusted comment means DefaultTrustedComment with the time read
// just before the file is opened; an empty untrusted comment means
// DefaultUntrustedComment. Errors: the file system's ("open PATH: ...",
// "read PATH: ...") and those of SignWithComments.
QUORVANE_EXPORT Result<std::string> SignFile(const Signer& key, const std::string& path,
                             std::string_view trustedComment = {},
                             std::string_view untrustedComment = {});

// Verifies the file at path against a parsed signature (SignatureFromFile),
// as VerifyStream does, and gives what it verified. Errors: the file
// system's, and those of VerifyStream.
QUORVANE_EXPORT Result<Verified> VerifyFile(const PublicKey& key, const std::string& path,
                            const Signature& signature, Accept accept = Accept::AnyKind);

}  // namespace quorvane
