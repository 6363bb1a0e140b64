// The program's side of the PKCS#11 helper: starts it, asks it, and turns
// its answers into keys and messages.
#include "token_key.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "cli.hpp"
#include "console.hpp"
#include "drain.hpp"
#include "platform/helper.hpp"
#include "protocol.hpp"
#include "quorvane/private_key.hpp"
#include "quorvane/sign.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::cmd {

namespace {

using pkcs11::Message;
using pkcs11::Type;

constexpr std::string_view kHelperName = "quorvane-pkcs11";
static_assert(kHelperChannel == pkcs11::kChannel, "the helper's channel is where it is started");

std::string asText(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// One helper and the token session it holds, for one command.
class Session {
 public:
  explicit Session(HelperProcess helper) : helper_(std::move(helper)) {}

  // The helper's answer to req: Ok or Fail. Fails only when the helper
  // cannot be reached or breaks the protocol.
  Result<Message> exchange(const Message& req) {
    std::lock_guard<std::mutex> one(mutex_);
    std::string wire = pkcs11::encode(req);
    Status sent = helper_.send(wire);
    Message::wipe(wire);
    if (!sent) return gone();
    std::array<std::uint8_t, 4> head{};
    if (!helper_.receive(head)) return gone();
    const std::uint32_t size = pkcs11::getLE32(asText(head));
    if (size == 0 || size > pkcs11::kMaxMessage) return broken();
    std::string body(size, '\0');
    if (!helper_.receive(std::span(reinterpret_cast<std::uint8_t*>(body.data()), body.size()))) {
      return gone();
    }
    std::optional<Message> m = pkcs11::decode(body);
    // Every answer is Ok or Fail: anything else is a helper out of step.
    if (!m || (m->type != Type::Ok && m->type != Type::Fail) ||
        (m->type == Type::Fail && m->fields.size() != 2)) {
      return broken();
    }
    return std::move(*m);
  }

  // exchange, with a Fail answer as an error.
  Result<Message> ask(const Message& req) {
    Result<Message> m = exchange(req);
    if (m && m->type == Type::Fail) return Error(m->fields[1]);
    return m;
  }

 private:
  static Error gone() {
    return Error("the PKCS#11 helper " + std::string(kHelperName) + " ended unexpectedly");
  }
  static Error broken() {
    return Error("the PKCS#11 helper " + std::string(kHelperName) + " answered out of turn");
  }

  std::mutex mutex_;
  HelperProcess helper_;
};

// Starts the helper, opens the token the URI names for purpose and logs in,
// asking for the PIN when the URI gives none.
std::unique_ptr<Session> openSession(const std::string& uri, std::string_view purpose,
                                     PinInput pinInput = PinInput::Any) {
  const std::string path = must(helperPath(kHelperName));
  auto session = std::make_unique<Session>(must(HelperProcess::start(path)));
  Message opened = must(session->ask(Message(Type::Open, {uri, std::string(purpose)})));
  if (opened.fields.size() != 2) fail("the PKCS#11 helper answered out of turn");
  if (opened.fields[1] == "pin") {
    if (pinInput == PinInput::NotStandardInput && !passwordsFromFile()) {
      fail("standard input carries data; give the PIN with pin-source or QUORVANE_PASSWORD_FILE");
    }
    const SecretBytes pin = readPassword(File::standardInput(),
                                         format("PIN for %s: ", {terminalSafe(opened.fields[0])}));
    Message login;
    login.type = Type::Login;
    login.fields.emplace_back(AsText(pin));  // built in place: the message wipes it
    must(session->ask(login));
  }
  return session;
}

// The key's public half and its key ID, from the helper's Key or Generate answer.
PublicKey publicKeyFrom(const std::string& bytes, const std::string& ckaId) {
  if (bytes.size() != 32) fail("the PKCS#11 helper answered out of turn");
  std::array<std::uint8_t, 32> pub{};
  std::memcpy(pub.data(), bytes.data(), pub.size());
  // An 8-byte CKA_ID is the key ID a key made here stored; any other is the token's own.
  std::uint64_t id = 0;
  if (ckaId.size() == 8) {
    for (int i = 7; i >= 0; --i)
      id = (id << 8) | static_cast<std::uint8_t>(ckaId[static_cast<std::size_t>(i)]);
  } else {
    id = KeyIDFor(pub);
  }
  return PublicKey(id, pub);
}

class TokenKey final : public Signer {
 public:
  TokenKey(std::unique_ptr<Session> session, const PublicKey& pub)
      : session_(std::move(session)), public_(pub) {}

  std::uint64_t ID() const noexcept override { return public_.ID(); }
  PublicKey Public() const override { return public_; }

  Result<std::array<std::uint8_t, 64>> SignMessage(
      std::span<const std::uint8_t> message) const override {
    Result<Message> m = session_->ask(Message(Type::Sign, {asText(message)}));
    if (!m) return m.error();
    if (m->fields.size() != 1 || m->fields[0].size() != 64) {
      return Error("the PKCS#11 helper answered out of turn");
    }
    std::array<std::uint8_t, 64> sig{};
    std::memcpy(sig.data(), m->fields[0].data(), sig.size());
    return sig;
  }

 private:
  std::unique_ptr<Session> session_;
  PublicKey public_;
};

PublicKey keyOf(Session& session) {
  Message key = must(session.ask(Message(Type::Key, {})));
  if (key.fields.size() != 2) fail("the PKCS#11 helper answered out of turn");
  return publicKeyFrom(key.fields[0], key.fields[1]);
}

// The bytes of a fixed text, read once.
class TextStream final : public Stream {
 public:
  explicit TextStream(std::string_view text) : text_(text) {}
  ReadResult Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), text_.size());
    std::memcpy(buffer.data(), text_.data(), n);
    text_.remove_prefix(n);
    return {n, text_.empty(), std::nullopt};
  }

 private:
  std::string_view text_;
};

}  // namespace

std::string unverifiedTokenSignature(const std::string& uri) {
  return format("the token's signature does not verify under its public key %s",
                {shownTokenUri(uri)});
}

std::unique_ptr<Signer> openTokenKey(const std::string& uri, PinInput pinInput) {
  std::unique_ptr<Session> session = openSession(uri, "sign", pinInput);
  const PublicKey pub = keyOf(*session);
  return std::make_unique<TokenKey>(std::move(session), pub);
}

PublicKey tokenPublicKey(const std::string& uri) {
  // The public key object beside the secret key may be a stale one of the
  // same ID: it is given out only once a signature by the secret key has
  // verified under it. The test signature is made and checked as every
  // signature is, and never leaves the program.
  const std::unique_ptr<Signer> key = openTokenKey(uri);
  TextStream text("quorvane: is this the key pair?");
  const std::unique_ptr<Reader> reader = NewReader(text);
  if (!reader) fail(std::strerror(ENOMEM));
  check(drain(*reader));
  Result<std::string> signature = reader->SignWithComments(*key, "", "");
  if (!signature && signature.error().kind() == ErrorKind::BadSignature) {
    fail(unverifiedTokenSignature(uri));
  }
  check(signature.status());
  return key->Public();
}

PublicKey generateTokenKey(const std::string& uri, bool force) {
  std::unique_ptr<Session> session = openSession(uri, "generate");
  Message made = must(session->exchange(Message(Type::Generate, {force ? "1" : ""})));
  if (made.type == Type::Fail) {
    if (made.fields[0] == pkcs11::kFailExists) failf(kKeyFileExists, {shownTokenUri(uri)});
    fail(made.fields[1]);
  }
  if (made.fields.size() != 1) fail("the PKCS#11 helper answered out of turn");
  const PublicKey pub = publicKeyFrom(made.fields[0], "");
  std::string id(8, '\0');
  for (std::size_t i = 0; i < 8; ++i) id[i] = static_cast<char>((pub.ID() >> (8 * i)) & 0xff);
  must(session->ask(Message(Type::Commit, {id})));
  return pub;
}

}  // namespace quorvane::cmd
