// quorvane-pkcs11: loads a PKCS#11 module for quorvane and signs with a key
// on one of its tokens. A process of its own, dynamically linked, because a
// module is a shared library of someone else's: quorvane itself is linked
// statically (it starts faster so) and keeps module code out of the process
// that holds its other secrets. Speaks the protocol of protocol.hpp on
// descriptor kChannel; ends when the program closes its end.
#include <fcntl.h>
#include <p11-kit/p11-kit.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "protocol.hpp"
#include "sys/file.hpp"
#include "sys/process.hpp"
#include "token.hpp"

namespace {

using namespace quorvane::pkcs11;

namespace sys = quorvane::sys;

// The channel, kept open for the life of the process.
sys::File& channel() {
  static sys::File file = sys::File::borrow(kChannel);
  return file;
}
constexpr const char* kChannelName = "the channel";

// The program's requests come on the channel and the answers go back on it;
// what failed matters not, only that the exchange ended.
bool readExactly(char* p, std::size_t n) {
  auto rest = std::span(reinterpret_cast<std::uint8_t*>(p), n);
  while (!rest.empty()) {
    quorvane::Result<std::size_t> got = sys::readSome(channel(), rest, kChannelName);
    if (!got || *got == 0) return false;
    rest = rest.subspan(*got);
  }
  return true;
}

bool writeAll(std::string_view data) {
  auto rest = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  while (!rest.empty()) {
    quorvane::Result<std::size_t> put = sys::writeSome(channel(), rest, kChannelName);
    if (!put || *put == 0) return false;
    rest = rest.subspan(*put);
  }
  return true;
}

// The next request, or nothing once the program has gone or sent garbage.
std::optional<Message> receive() {
  char head[4];
  if (!readExactly(head, 4)) return std::nullopt;
  const std::uint32_t size = getLE32(std::string_view(head, 4));
  if (size == 0 || size > kMaxMessage) return std::nullopt;
  std::string body(size, '\0');
  const bool whole = readExactly(body.data(), size);
  std::optional<Message> m;
  if (whole) m = decode(body);
  Message::wipe(body);
  return m;
}

bool send(const Message& m) {
  std::string wire = encode(m);
  const bool ok = writeAll(wire);
  Message::wipe(wire);
  return ok;
}

std::span<const std::uint8_t> asBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string asText(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

const std::string& field(const Message& m, std::size_t i) {
  if (i >= m.fields.size()) throw Failure{std::string(kFailShown), "malformed request"};
  return m.fields[i];
}

Message answer(Token& token, const Message& req) {
  switch (req.type) {
    case Type::Open: {
      const bool needPin = token.open(field(req, 0), field(req, 1));
      return {Type::Ok, {token.label(), needPin ? "pin" : ""}};
    }
    case Type::Login:
      token.login(field(req, 0));
      return {Type::Ok, {}};
    case Type::Key: {
      KeyInfo k = token.key();
      return {Type::Ok, {asText(k.publicKey), k.id}};
    }
    case Type::Sign:
      return {Type::Ok, {asText(token.sign(asBytes(field(req, 0))))}};
    case Type::Generate:
      return {Type::Ok, {asText(token.generate(field(req, 0) == "1"))}};
    case Type::Commit:
      token.commit(field(req, 0));
      return {Type::Ok, {}};
    default:
      throw Failure{std::string(kFailShown), "malformed request"};
  }
}

}  // namespace

int main() {
  // The PIN passes through this process: another process of the same user
  // may not attach to it or read its memory, and no core file may hold it.
  // exec makes a process dumpable again, so the program's own flag does not
  // reach here.
  if (!sys::disableCoreDumps()) return 1;
  // The program going away shows as a failed write, not as a signal.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  // What p11-kit has to say comes back in the answers, not on a terminal.
  p11_kit_be_quiet();
  // Nothing the module starts inherits the channel.
  const int flags = ::fcntl(kChannel, F_GETFD);
  if (flags < 0 || ::fcntl(kChannel, F_SETFD, flags | FD_CLOEXEC) < 0) return 1;

  auto token = std::make_unique<Token>();
  while (std::optional<Message> req = receive()) {
    Message reply;
    try {
      reply = answer(*token, *req);
    } catch (const Failure& f) {
      reply = Message(Type::Fail, {f.kind, f.text});
    } catch (const std::bad_alloc&) {
      reply = Message(Type::Fail, {std::string(kFailShown), std::strerror(ENOMEM)});
    }
    if (!send(reply)) break;
  }
  // Finalises the module and drops a pair that was never committed.
  token.reset();
  return 0;
}
