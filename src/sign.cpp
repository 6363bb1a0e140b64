#include "quorvane/sign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "blake2b.hpp"
#include "declassify.hpp"
#include "nothrow.hpp"
#include "progress.hpp"
#include "quorvane/signature.hpp"
#include "sign_internal.hpp"
#include "sodium.hpp"
#include "sys/path.hpp"

namespace quorvane {
namespace {

// libsodium is handed a real address even for an empty message.
const std::uint8_t* dataOf(std::span<const std::uint8_t> m) {
  static const std::uint8_t kNothing = 0;
  return m.empty() ? &kNothing : m.data();
}

// What the comment signature covers: the first signature, then the trusted
// comment, with no separator.
std::vector<std::uint8_t> commentMessage(const std::array<std::uint8_t, 64>& signature,
                                         std::string_view trustedComment) {
  std::vector<std::uint8_t> m;
  m.reserve(signature.size() + trustedComment.size());
  m.insert(m.end(), signature.begin(), signature.end());
  m.insert(m.end(), trustedComment.begin(), trustedComment.end());
  return m;
}

bool ed25519Verify(const PublicKey& key, const std::array<std::uint8_t, 64>& signature,
                   std::span<const std::uint8_t> message) {
  return crypto_sign_verify_detached(signature.data(), dataOf(message), message.size(),
                                     key.Bytes().data()) == 0;
}

bool singleLine(std::string_view comment) {
  return comment.find_first_of("\r\n") == std::string_view::npos;
}

// Comments that make a signature file which never verifies, or which SignatureFromFile would
// refuse to read back, are turned away before anything is signed.
Status checkComments(std::string_view trusted, std::string_view untrusted) {
  if (!singleLine(trusted)) return Error("quorvane: trusted comment must be a single line");
  if (!singleLine(untrusted)) return Error("quorvane: untrusted comment must be a single line");
  if (signatureTextSize(trusted, untrusted) > MaxTextSize) {
    return Error("quorvane: the comments are too long: a signature text holds at most " +
                 std::to_string(MaxTextSize) + " bytes");
  }
  return {};
}

// The block the library reads files and streams in: the program's own
// size, large enough that the per-call cost vanishes next to hashing.
constexpr std::size_t kReadBlock = std::size_t{256} << 10;

// A read block on a page boundary, left uninitialised. Where malloc puts
// blocks this large, 16 bytes into a page, the system's copy of cached file
// pages into it ran at a quarter of its speed on an AMD EPYC (Zen 3): each
// store lands 16 bytes after the load before it within the page.
class ReadBlock {
 public:
  ReadBlock() : pages_(new Page[kReadBlock / sizeof(Page)]) {}
  std::span<std::uint8_t> span() {
    return {reinterpret_cast<std::uint8_t*>(pages_.get()), kReadBlock};
  }

 private:
  struct alignas(4096) Page {
    std::uint8_t bytes[4096];
  };
  std::unique_ptr<Page[]> pages_;
};

Error verificationFailed() {
  return Error(ErrorKind::BadSignature, "quorvane: signature verification failed");
}

Error keyIdsDiffer(const PublicKey& key, const Signature& sig) {
  return Error::MismatchedKeyIds("quorvane: key IDs do not match", key.ID(), sig.KeyID);
}

// The tests every verification of a record of a known kind runs (parsing
// or accepted() has turned the others away): key ID first (no hashing or
// curve work for a foreign key), then the signature over the message (hashed
// here for "ED" unless prehashed), then the comment signature.
Status verifyRecord(const PublicKey& key, std::span<const std::uint8_t> message,
                    const Signature& sig, bool prehashed) {
  if (sig.KeyID != key.ID()) return keyIdsDiffer(key, sig);

  initSodium();
  Digest512 digest;
  if (sig.Algorithm == AlgorithmPrehashed && !prehashed) {
    Result<Digest512> d = blake2b512(message);
    if (!d) return d.error();
    digest = *d;
    message = digest;
  }
  if (!ed25519Verify(key, sig.Signature, message)) return verificationFailed();
  if (!ed25519Verify(key, sig.CommentSignature,
                     commentMessage(sig.Signature, sig.TrustedComment))) {
    return verificationFailed();
  }
  return {};
}

// Refuses a record of no known kind, and a legacy signature where only
// prehashed ones are accepted.
Status accepted(const Signature& sig, Accept accept) {
  if (sig.Algorithm != AlgorithmPrehashed && sig.Algorithm != AlgorithmLegacy) {
    return Error(ErrorKind::MalformedInput,
                 "quorvane: invalid signature algorithm " + std::to_string(sig.Algorithm));
  }
  if (accept == Accept::PrehashedOnly && sig.Algorithm != AlgorithmPrehashed) {
    return Error(ErrorKind::LegacyRefused, "quorvane: legacy (non-prehashed) signature found");
  }
  return {};
}

Result<Verified> verified(const Signature& sig, const Status& st) {
  if (!st) return st.error();
  return Verified{sig.Algorithm, sig.TrustedComment};
}

}  // namespace

Result<std::string> sign(const Signer& key, std::span<const std::uint8_t> message,
                         std::string_view trustedComment, std::string_view untrustedComment,
                         bool prehashed) {
  Signature sig;
  sig.Algorithm = prehashed ? AlgorithmPrehashed : AlgorithmLegacy;
  sig.KeyID = key.ID();
  sig.TrustedComment = std::string(trustedComment);
  sig.UntrustedComment = std::string(untrustedComment);
  Result<std::array<std::uint8_t, 64>> first = key.SignMessage(message);
  if (!first) return first.error();
  sig.Signature = *first;
  Result<std::array<std::uint8_t, 64>> second =
      key.SignMessage(commentMessage(sig.Signature, trustedComment));
  if (!second) return second.error();
  sig.CommentSignature = *second;
  // Nothing unverified leaves: a signer that faults (a token's driver or
  // firmware, a flipped bit in memory) or a device whose public key object
  // is not the secret key's pair would otherwise hand out signatures that
  // never verify, and a faulty deterministic signature can give the key away.
  const PublicKey pub = key.Public();
  if (!ed25519Verify(pub, sig.Signature, message) ||
      !ed25519Verify(pub, sig.CommentSignature, commentMessage(sig.Signature, trustedComment))) {
    return Error(ErrorKind::BadSignature, std::string(UnverifiedSignature));
  }
  // The tag is one of the two that rendering accepts; what can still fail is
  // memory for the text.
  Result<std::string> text = sig.MarshalText();
  if (!text) return text.error();
  return std::move(text).value();
}

std::string sign(const PrivateKey& key, std::span<const std::uint8_t> message,
                 std::string_view trustedComment, std::string_view untrustedComment,
                 bool prehashed) {
  // A key in memory whose halves belong together, as every key made or
  // loaded here does, signs without fail: a fault stops the process rather
  // than give out a signature that does not verify. Memory running out is
  // no such fault: it is thrown, as an allocation's failure is, to the
  // caller's nothrow.
  Result<std::string> text =
      sign(static_cast<const Signer&>(key), message, trustedComment, untrustedComment, prehashed);
  if (!text && text.error().code() == ENOMEM) throw std::bad_alloc();
  return std::move(text).value();
}

bool verify(const PublicKey& key, std::span<const std::uint8_t> message,
            std::string_view signatureText, bool prehashed) {
  Signature sig;
  if (!sig.UnmarshalText(signatureText).ok()) return false;
  return verifyRecord(key, message, sig, prehashed).ok();
}

// The hash is made without throwing; a missing one is reported by Read.
Reader::Reader(Stream& message) noexcept
    : message(message), hash(new (std::nothrow) Blake2b512()) {}

Reader::~Reader() = default;

Result<Digest512> Reader::digest() const {
  if (!hash) return blake2b512Error();
  return hash->Digest();
}

ReadResult Reader::Read(std::span<std::uint8_t> buffer) {
  // A hash that cannot take the bytes in stops the reading at once.
  Status ready = hash ? hash->status() : Status(blake2b512Error());
  if (!ready) {
    ended = false;
    return {0, false, ready.error()};
  }
  ReadResult r = message.Read(buffer);
  if (std::optional<Error> stuck = noProgress(r, buffer.size(), emptyReads)) r.error = stuck;
  // Bytes that arrive together with an error or the end are data all the same.
  hash->Update(buffer.first(std::min(r.n, buffer.size())));
  if (r.error || r.n > 0) ended = false;
  if (r.eof && !r.error) ended = true;
  if (Status st = hash->status(); !st && !r.error) {
    r.eof = false;
    r.error = st.error();
    ended = false;
  }
  return r;
}

Result<std::string> Reader::SignWithComments(const Signer& key, std::string_view trustedComment,
                                             std::string_view untrustedComment) const {
  return nothrow([&]() -> Result<std::string> {
    if (Status st = checkComments(trustedComment, untrustedComment); !st) return st.error();
    Result<Digest512> d = digest();
    if (!d) return d.error();
    return sign(key, *d, trustedComment, untrustedComment, true);
  });
}

bool Reader::Verify(const PublicKey& key, std::string_view signatureText) const {
  return nothrowTest([&]() -> bool {
    if (!ended) return false;
    Result<Digest512> d = digest();
    return d && verify(key, *d, signatureText, true);
  });
}

Result<Verified> Reader::VerifySignature(const PublicKey& key, const Signature& signature,
                                         Accept accept) const {
  return nothrow([&]() -> Result<Verified> {
    if (Status st = accepted(signature, accept); !st) return st.error();
    if (!ended) return Error("quorvane: the message was not read to its end");
    Result<Digest512> d = digest();
    if (!d) return d.error();
    return verified(signature, verifyRecord(key, *d, signature, true));
  });
}

std::unique_ptr<Reader> NewReader(Stream& message) noexcept {
  return std::unique_ptr<Reader>(new (std::nothrow) Reader(message));
}

Result<std::string> SignWithComments(const PrivateKey& key, std::span<const std::uint8_t> message,
                                     std::string_view trustedComment,
                                     std::string_view untrustedComment) {
  return nothrow([&]() -> Result<std::string> {
    if (Status st = checkComments(trustedComment, untrustedComment); !st) return st.error();
    Result<Digest512> d = blake2b512(message);
    if (!d) return d.error();
    return sign(key, *d, trustedComment, untrustedComment, true);
  });
}

bool Verify(const PublicKey& key, std::span<const std::uint8_t> message,
            std::string_view signatureText) {
  return nothrowTest([&]() -> bool { return verify(key, message, signatureText, false); });
}

Result<Verified> VerifySignature(const PublicKey& key, std::span<const std::uint8_t> message,
                                 const Signature& signature, Accept accept) {
  return nothrow([&]() -> Result<Verified> {
    if (Status st = accepted(signature, accept); !st) return st.error();
    return verified(signature, verifyRecord(key, message, signature, false));
  });
}

Result<Verified> VerifyStream(const PublicKey& key, Stream& message, const Signature& signature,
                              Accept accept) {
  if (Status st = accepted(signature, accept); !st) return st.error();
  try {
    ReadBlock storage;
    const std::span<std::uint8_t> block = storage.span();
    if (signature.Algorithm != AlgorithmLegacy) {
      std::unique_ptr<Reader> reader = NewReader(message);
      if (!reader) return outOfMemory();
      for (;;) {
        ReadResult r = reader->Read(block);
        if (r.error) return *r.error;
        if (r.eof) break;
      }
      return reader->VerifySignature(key, signature, accept);
    }
    // Turned away before a whole message is read into memory for nothing.
    if (signature.KeyID != key.ID()) return keyIdsDiffer(key, signature);
    std::vector<std::uint8_t> whole;
    int emptyReads = 0;
    for (;;) {
      ReadResult r = message.Read(block);
      if (std::optional<Error> stuck = noProgress(r, block.size(), emptyReads)) r.error = stuck;
      whole.insert(whole.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(r.n));
      if (r.error) return *r.error;
      if (r.eof) break;
    }
    return VerifySignature(key, whole, signature, accept);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

std::string DefaultTrustedComment(std::string_view path, std::int64_t unixSeconds) {
  return "timestamp:" + std::to_string(unixSeconds) + "\tfilename:" + sys::baseName(path);
}

Result<std::string> SignFile(const Signer& key, const std::string& path,
                             std::string_view trustedComment, std::string_view untrustedComment) {
  return nothrow([&]() -> Result<std::string> {
    std::string trusted(trustedComment);
    if (trusted.empty()) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      trusted = DefaultTrustedComment(path, std::chrono::floor<std::chrono::seconds>(now).count());
    }
    const std::string_view untrusted =
        untrustedComment.empty() ? DefaultUntrustedComment : untrustedComment;
    // Refused before the file is read for nothing.
    if (Status st = checkComments(trusted, untrusted); !st) return st.error();

    Result<FileStream> file = FileStream::Open(path);
    if (!file) return file.error();
    std::unique_ptr<Reader> reader = NewReader(*file);
    if (!reader) return outOfMemory();
    ReadBlock storage;
    for (;;) {
      ReadResult r = reader->Read(storage.span());
      if (r.error) return *r.error;
      if (r.eof) break;
    }
    return reader->SignWithComments(key, trusted, untrusted);
  });
}

Result<Verified> VerifyFile(const PublicKey& key, const std::string& path,
                            const Signature& signature, Accept accept) {
  return nothrow([&]() -> Result<Verified> {
    // A kind that is turned away costs no open.
    if (Status st = accepted(signature, accept); !st) return st.error();
    Result<FileStream> file = FileStream::Open(path);
    if (!file) return file.error();
    return VerifyStream(key, *file, signature, accept);
  });
}

}  // namespace quorvane
