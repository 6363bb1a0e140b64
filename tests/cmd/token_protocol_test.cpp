// The messages between the program and its PKCS#11 helper: what one side
// encodes the other decodes, and a broken message is refused, never read
// past its end.
#include <gtest/gtest.h>

#include <string>

#include "protocol.hpp"

namespace quorvane::pkcs11 {
namespace {

TEST(TokenProtocol, FieldsSurviveTheTripWhateverTheirBytes) {
  const std::string binary("\0\xff\n\r", 4);
  Message sent(Type::Sign, {"", binary, std::string(70000, 'x')});
  const std::string wire = encode(sent);
  ASSERT_EQ(getLE32(wire), wire.size() - 4);
  std::optional<Message> got = decode(std::string_view(wire).substr(4));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->type, Type::Sign);
  ASSERT_EQ(got->fields.size(), 3u);
  EXPECT_EQ(got->fields[0], "");
  EXPECT_EQ(got->fields[1], binary);
  EXPECT_EQ(got->fields[2], std::string(70000, 'x'));
}

TEST(TokenProtocol, BrokenBodiesAreRefused) {
  const std::string body = encode(Message(Type::Ok, {"abc"})).substr(4);
  struct {
    const char* name;
    std::string body;
  } rows[] = {
      {"empty", ""},
      {"length cut short", body.substr(0, 3)},
      {"field longer than the body", body.substr(0, body.size() - 1)},
      {"length beyond the body", std::string("+\xff\xff\xff\x7f"
                                             "abc",
                                             8)},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(decode(row.body)) << row.name;
  }
  EXPECT_TRUE(decode(body));
}

// What a message may show of a URI: never a PIN, neither in the query nor
// where some write it among the path's attributes (as other tools accept),
// however its name is spelled.
TEST(TokenProtocol, AShownUriKeepsNoPin) {
  const struct {
    const char* uri;
    const char* shown;
  } rows[] = {
      {"pkcs11:token=t;object=k?module-path=/m.so&pin-value=1234", "pkcs11:token=t;object=k"},
      {"pkcs11:token=t;object=k;pin-value=1234", "pkcs11:token=t;object=k"},
      {"pkcs11:pin-value=1234;token=t", "pkcs11:token=t"},
      {"pkcs11:token=t;PIN-Value=1234;object=k", "pkcs11:token=t;object=k"},
      {"pkcs11:token=t;pin%2dvalue=1234", "pkcs11:token=t"},
      {"pkcs11:token=t;pin-source=/run/pin", "pkcs11:token=t"},
      {"pkcs11:token%3dx;pin-value=1234", "pkcs11:token%3dx"},
      {"pkcs11:pin-value=1234", "pkcs11:"},
      {"pkcs11:token=pin-value;object=pin", "pkcs11:token=pin-value;object=pin"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(shownUri(row.uri), row.shown) << row.uri;
  }
}

}  // namespace
}  // namespace quorvane::pkcs11
