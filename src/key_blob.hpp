// Layout of the 158-byte secret key record shared by the unencrypted and the
// password-encrypted secret key files, and the fixed text around it.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane::keyblob {

inline constexpr std::size_t kSize = 158;

inline constexpr std::size_t kAlgorithmOffset = 0;      // "Ed"
inline constexpr std::size_t kKdfOffset = 2;            // KdfNone or KdfScrypt
inline constexpr std::size_t kChecksumAlgOffset = 4;    // "B2"
inline constexpr std::size_t kSaltOffset = 6;
inline constexpr std::size_t kSaltSize = 32;
inline constexpr std::size_t kOpsLimitOffset = 38;      // u64
inline constexpr std::size_t kMemLimitOffset = 46;      // u64

// The key section: key ID, secret key and checksum; encrypted as a whole in
// the password-protected form.
inline constexpr std::size_t kSectionOffset = 54;
inline constexpr std::size_t kSectionSize = 104;

// Offsets within the key section.
inline constexpr std::size_t kSectionKeyIdOffset = 0;   // u64
inline constexpr std::size_t kSectionKeyOffset = 8;
inline constexpr std::size_t kSecretKeySize = 64;
inline constexpr std::size_t kPlainSize = 72;           // key ID + secret key
inline constexpr std::size_t kSectionChecksumOffset = 72;
inline constexpr std::size_t kChecksumSize = 32;

// The same fields as offsets within the whole record.
inline constexpr std::size_t kKeyIdOffset = kSectionOffset + kSectionKeyIdOffset;        // 54
inline constexpr std::size_t kSecretKeyOffset = kSectionOffset + kSectionKeyOffset;      // 62
inline constexpr std::size_t kChecksumOffset = kSectionOffset + kSectionChecksumOffset;  // 126

static_assert(kSectionOffset + kSectionSize == kSize);
static_assert(kMemLimitOffset + 8 == kSectionOffset);

// Both forms of the secret key file open with this line, the word
// "encrypted" included: only the KDF tag in the record tells them apart.
inline constexpr std::string_view kComment = "untrusted comment: quorvane encrypted secret key\n";
inline constexpr std::size_t kEncodedSize = 212;  // base64 of the record
inline constexpr std::size_t kTextSize = 261;     // comment line + encoded record

static_assert(kComment.size() + kEncodedSize == kTextSize);

}  // namespace quorvane::keyblob
