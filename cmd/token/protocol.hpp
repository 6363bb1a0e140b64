// What quorvane and its PKCS#11 helper say to each other over the socket
// between them, on the helper's descriptor kChannel: its standard input,
// output and error are the null device, so that a module that reads or
// writes them cannot break in. Each message: a 4-byte little-endian length, then that many
// bytes: a type byte and fields, each a 4-byte little-endian length and its
// bytes. The program asks, the helper answers every request with Ok or Fail.
//
//   Open     uri, purpose ("sign", "generate")            -> Ok token label, "pin" or ""
//   Login    pin                                           -> Ok
//   Key                                                    -> Ok public key (32), CKA_ID
//   Sign     message                                       -> Ok signature (64)
//   Generate force ("1" or "")                             -> Ok public key (32)
//   Commit   key ID (8, little-endian)                     -> Ok
//   any                                                    -> Fail kind, text
//
// A generated pair that is not committed when the program goes away is
// destroyed again: the token never keeps half a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::pkcs11 {

enum class Type : std::uint8_t {
  Open = 'O',
  Login = 'L',
  Key = 'K',
  Sign = 'S',
  Generate = 'G',
  Commit = 'C',
  Ok = '+',
  Fail = '-',
};

// The helper's end of the channel.
inline constexpr int kChannel = 3;

// Kinds of Fail: most failures are only shown; these two the program words itself.
inline constexpr std::string_view kFailShown = "";
inline constexpr std::string_view kFailExists = "exists";  // -G: the label is taken

// Far more than any request needs (a signature text is smaller): a longer
// length is a broken peer, not a message.
inline constexpr std::uint32_t kMaxMessage = 1u << 20;

// A message whose fields are wiped when it goes away: one of them may be a PIN.
struct Message {
  Type type = Type::Ok;
  std::vector<std::string> fields;

  Message() = default;
  Message(Type t, std::vector<std::string> f) : type(t), fields(std::move(f)) {}
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  Message(Message&&) noexcept = default;
  Message& operator=(Message&&) noexcept = default;
  ~Message() {
    for (std::string& f : fields) wipe(f);
  }

  static void wipe(std::string& s) noexcept { wipe(s.data(), s.size()); }
  static void wipe(char* bytes, std::size_t n) noexcept {
    volatile char* p = bytes;
    for (std::size_t i = 0; i < n; ++i) p[i] = 0;
  }
};

inline void putLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::uint32_t getLE32(std::string_view in) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<std::uint8_t>(in[static_cast<std::size_t>(i)]);
  return v;
}

// The whole message as sent, length first. The caller wipes it after sending.
inline std::string encode(const Message& m) {
  std::size_t size = 1;
  for (const std::string& f : m.fields) size += 4 + f.size();
  std::string out;
  out.reserve(4 + size);  // no reallocation: no stray copy of a PIN
  putLE32(out, static_cast<std::uint32_t>(size));
  out.push_back(static_cast<char>(m.type));
  for (const std::string& f : m.fields) {
    putLE32(out, static_cast<std::uint32_t>(f.size()));
    out.append(f);
  }
  return out;
}

// The message whose body (what follows the length) is body; nothing when
// the body is malformed.
inline std::optional<Message> decode(std::string_view body) {
  if (body.empty()) return std::nullopt;
  Message m;
  m.type = static_cast<Type>(body[0]);
  body.remove_prefix(1);
  while (!body.empty()) {
    if (body.size() < 4) return std::nullopt;
    const std::uint32_t n = getLE32(body);
    body.remove_prefix(4);
    if (n > body.size()) return std::nullopt;
    m.fields.emplace_back(body.substr(0, n));
    body.remove_prefix(n);
  }
  return m;
}

// Whether a URI attribute (NAME=VALUE) names a PIN: its name, percent-decoded,
// begins with "pin-" in any case.
inline bool isPinAttribute(std::string_view attribute) {
  std::string name;
  for (std::size_t i = 0; i < attribute.size() && attribute[i] != '=' && name.size() < 4; ++i) {
    char c = attribute[i];
    if (c == '%' && i + 2 < attribute.size()) {
      const std::string hex(attribute.substr(i + 1, 2));
      c = static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
      i += 2;
    }
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return name == "pin-";
}

// The URI as a message may show it: without its query, where a PIN stands,
// and without any PIN among its path's attributes, where some write one
// (other tools accept pin-value there).
inline std::string shownUri(std::string_view uri) {
  constexpr std::string_view scheme = "pkcs11:";
  uri = uri.substr(0, uri.find('?'));
  std::string shown;
  if (uri.starts_with(scheme)) {
    shown = scheme;
    uri.remove_prefix(scheme.size());
  }
  bool first = true;
  for (;;) {
    const std::size_t end = uri.find(';');
    const std::string_view attribute = uri.substr(0, end);
    if (!isPinAttribute(attribute)) {
      if (!first) shown.push_back(';');
      shown.append(attribute);
      first = false;
    }
    if (end == std::string_view::npos) break;
    uri.remove_prefix(end + 1);
  }
  return shown;
}

}  // namespace quorvane::pkcs11
