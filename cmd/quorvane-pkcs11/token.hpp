// One token and one Ed25519 key on it, reached through the PKCS#11 module
// that a URI (RFC 7512) names or that p11-kit's configuration lists.
#pragma once

#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <p11-kit/uri.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::pkcs11 {

// Why a request failed; kind is kFailShown or kFailExists.
struct Failure {
  std::string kind;
  std::string text;
};

struct KeyInfo {
  std::array<std::uint8_t, 32> publicKey{};
  std::string id;  // CKA_ID as stored, any length
};

class Token {
 public:
  Token() = default;
  ~Token();
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

  // Parses uri, loads the module(s), finds the one token it matches and
  // opens a session. purpose is "sign" or "generate". Logs in at
  // once with a PIN the URI carries; answers whether a PIN must still be given.
  bool open(const std::string& uri, std::string_view purpose);
  const std::string& label() const { return label_; }

  void login(std::string_view pin);
  KeyInfo key();
  std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message);
  std::array<std::uint8_t, 32> generate(bool force);
  void commit(std::string_view id);

 private:
  std::vector<CK_OBJECT_HANDLE> find(std::vector<CK_ATTRIBUTE> tmpl);
  std::vector<CK_ATTRIBUTE> uriTemplate(CK_OBJECT_CLASS* cls);
  std::string attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, bool required);
  std::array<std::uint8_t, 32> publicKeyOf(CK_OBJECT_HANDLE publicKey);
  void requireEd25519(CK_OBJECT_HANDLE object);
  [[noreturn]] void fail(std::string_view what, CK_RV rv);
  void loginWith(const char* pin, std::size_t size);
  CK_FUNCTION_LIST* f() const { return module_; }

  P11KitUri* uri_ = nullptr;
  std::string shown_;  // the URI without its query: never a PIN
  std::string purpose_;
  CK_FUNCTION_LIST* loaded_ = nullptr;       // a module named by module-path
  CK_FUNCTION_LIST** configured_ = nullptr;  // p11-kit's modules
  CK_FUNCTION_LIST* module_ = nullptr;       // the token's module
  CK_SLOT_ID slot_ = 0;
  CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
  std::string label_;
  bool loggedIn_ = false;
  std::string pin_;  // kept only for keys that ask for it at every signature
  CK_OBJECT_HANDLE private_ = CK_INVALID_HANDLE;
  bool alwaysAuthenticate_ = false;
  // A generated pair until it is committed, and the pair it replaces.
  std::vector<CK_OBJECT_HANDLE> pending_, replaced_;
};

}  // namespace quorvane::pkcs11
