// quorvane: Ed25519 file signatures with password-protected secret keys.
// The library never prints, prompts or exits; failures come back as values.
#pragma once

#include "quorvane/cxx20.hpp"

#include "quorvane/hex.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/public_key.hpp"
#include "quorvane/result.hpp"
#include "quorvane/secret.hpp"
#include "quorvane/sign.hpp"
#include "quorvane/signature.hpp"
#include "quorvane/stream.hpp"
#include "quorvane/trusted_keys.hpp"
#include "quorvane/version.hpp"
