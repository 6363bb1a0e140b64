// What signs: a secret key held in memory (PrivateKey), or one that never
// leaves the device that holds it (a PKCS#11 token, reached by the program).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "quorvane/export.h"
#include "quorvane/public_key.hpp"
#include "quorvane/result.hpp"

namespace quorvane {

class QUORVANE_EXPORT Signer {
 public:
  virtual ~Signer() = default;

  // The key ID that signatures carry: stored with the key, never recomputed.
  virtual std::uint64_t ID() const noexcept = 0;
  // The matching public key, with the same key ID.
  virtual PublicKey Public() const = 0;
  // A pure Ed25519 signature of message (no prehash, no context). A key in
  // memory never fails; a device can (removed, refused).
  virtual Result<std::array<std::uint8_t, 64>> SignMessage(
      std::span<const std::uint8_t> message) const = 0;

 protected:
  Signer() = default;
  Signer(const Signer&) = default;
  Signer& operator=(const Signer&) = default;
};

}  // namespace quorvane
