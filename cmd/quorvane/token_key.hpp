// Secret keys held on a PKCS#11 token (a smartcard, a USB key, an HSM, a
// cloud key service's module), named by a PKCS#11 URI (RFC 7512) where -s
// takes a path. The key never leaves the token: a helper process loads the
// token's module and signs there.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "protocol.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/signer.hpp"

namespace quorvane::cmd {

// A -s value naming a token key rather than a file; a file of such a name
// stays reachable as ./pkcs11:...
inline bool isTokenUri(std::string_view secretKey) { return secretKey.starts_with("pkcs11:"); }

// The URI as it may be shown: without its query and any PIN (pkcs11::shownUri).
inline std::string shownTokenUri(std::string_view uri) { return pkcs11::shownUri(uri); }

// The key the URI names, logged in (the PIN from the URI, else asked with
// "PIN for TOKEN: "), for as many signatures as needed in one session. Its
// key ID is the token's CKA_ID when that holds 8 bytes, else made from the
// public key as for a new key. Signing may run on several threads; the
// token sees one request at a time. Ends the command on failure.
// With PinInput::NotStandardInput, a PIN the URI does not give is not read
// from standard input, which then carries data.
enum class PinInput { Any, NotStandardInput };
std::unique_ptr<Signer> openTokenKey(const std::string& uri, PinInput pinInput = PinInput::Any);

// The public key of the URI's key pair, for -R, once a test signature by its
// secret key verifies under it: logs in as openTokenKey does. Ends the
// command on failure, with unverifiedTokenSignature when the public key
// object is not the secret key's pair.
PublicKey tokenPublicKey(const std::string& uri);

// The failure of a token signature that does not verify under the token's
// public key: a faulty token or module, or a public key object that is not
// the secret key's pair.
std::string unverifiedTokenSignature(const std::string& uri);

// Makes a new key pair on the token, labelled with the URI's object, its
// key ID in CKA_ID; with force it replaces the keys of that label, without
// it an object of that label stops it with the message of an existing key
// file. Ends the command on failure; the token then keeps no part of it.
PublicKey generateTokenKey(const std::string& uri, bool force);

}  // namespace quorvane::cmd
