#include "blake2b.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "test_bytes.hpp"

namespace quorvane {
namespace {

using testing::bytesOf;

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

const char kEmpty512[] =
    "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
    "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce";
const char kAbc512[] =
    "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
    "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";

TEST(Blake2b, KnownAnswers) {
  EXPECT_EQ(hex(blake2b512(bytesOf("")).value()), kEmpty512);
  EXPECT_EQ(hex(blake2b512(bytesOf("abc")).value()), kAbc512);
  EXPECT_EQ(hex(blake2b256(bytesOf(""))),
            "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  EXPECT_EQ(hex(blake2b256(bytesOf("abc"))),
            "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  // Parts are hashed as their concatenation.
  EXPECT_EQ(blake2b256({bytesOf("a"), bytesOf(""), bytesOf("bc")}), blake2b256(bytesOf("abc")));
}

TEST(Blake2b512, DigestLeavesRunningHashUntouched) {
  Blake2b512 h;
  ASSERT_TRUE(h.status());
  EXPECT_EQ(hex(h.Digest().value()), kEmpty512);
  h.Update(bytesOf("a"));
  Digest512 partial = h.Digest().value();
  EXPECT_EQ(h.Digest().value(), partial);
  h.Update(bytesOf("bc"));
  EXPECT_EQ(hex(h.Digest().value()), kAbc512);
  EXPECT_EQ(hex(h.Digest().value()), kAbc512);
}

TEST(Blake2b512, StreamingMatchesLargeKnownDigest) {
  // 1 MiB + 256 bytes of a repeating 0..255 pattern, fed in uneven chunks
  // that cross the 128-byte block boundary in every way.
  std::vector<std::uint8_t> data(256 * 4097);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  const char want[] =
      "11589c19a9918fd716d0c6fccaddd889fea05414c3b572d4f32f8c4bb1873444"
      "165eaaaa88476b7a4cdeccb47fbb7347e3cf8bec11f1e49e99fd78c108c403f5";
  Blake2b512 h;
  std::span<const std::uint8_t> rest(data);
  for (std::size_t chunk = 1; !rest.empty(); chunk = chunk * 3 % 1021 + 1) {
    std::size_t n = std::min(chunk, rest.size());
    h.Update(rest.first(n));
    rest = rest.subspan(n);
  }
  EXPECT_EQ(hex(h.Digest().value()), want);
  EXPECT_EQ(hex(blake2b512(data).value()), want);
}

// libsodium's one-shot hash, as the reference for the streaming one.
Digest512 sodiumDigest(std::span<const std::uint8_t> data) {
  Digest512 out{};
  EXPECT_EQ(crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0), 0);
  return out;
}

// The streaming hash gives libsodium's digest whichever library it runs
// and while it is still racing the two: updates too small to time, large
// ones cut into timed slices, a digest read halfway through the race.
TEST(Blake2b512, EveryEngineAndTheRaceGiveTheSameDigest) {
  ASSERT_GE(sodium_init(), 0);
  std::vector<std::uint8_t> data((std::size_t{5} << 20) + 12345);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const std::size_t cuts[] = {100, 64 << 10, (64 << 10) - 1, 700 << 10, 3 << 20};
  const Blake2b512Engine engines[] = {Blake2b512Engine::Undecided, Blake2b512Engine::OpenSsl,
                                      Blake2b512Engine::Sodium, Blake2b512Engine::Undecided};
  for (Blake2b512Engine engine : engines) {
    SCOPED_TRACE(blake2b512EngineName(engine));
    setBlake2b512Engine(engine);
    Blake2b512 h;
    ASSERT_TRUE(h.status());
    std::span<const std::uint8_t> rest(data);
    std::size_t done = 0;
    for (std::size_t cut : cuts) {
      h.Update(rest.first(cut));
      rest = rest.subspan(cut);
      done += cut;
      EXPECT_EQ(h.Digest().value(), sodiumDigest(std::span(data).first(done)));
    }
    h.Update(rest);
    EXPECT_EQ(h.Digest().value(), sodiumDigest(data));
    EXPECT_EQ(blake2b512(data).value(), sodiumDigest(data));
    // Over 1 MiB in large updates settles the race.
    EXPECT_NE(blake2b512Engine(), Blake2b512Engine::Undecided);
  }
  setBlake2b512Engine(Blake2b512Engine::Undecided);
}

// Updates too small to time reach both libraries while the race lasts, so
// the hash is right whichever library the race then keeps, whether this
// hash's own race decides or another hash decides meanwhile. Small updates
// come before the first timed slice and between timed slices. The processor
// decides for one library, so the outcome is forced both ways.
TEST(Blake2b512, SmallUpdatesDuringTheRaceReachBothLibraries) {
  ASSERT_GE(sodium_init(), 0);
  std::vector<std::uint8_t> data((std::size_t{3} << 20) + 777);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
  // Below 64 KiB each, but for the one timed slice of 256 KiB.
  const std::size_t uneven[] = {1, 127, 128, 1000, (64 << 10) - 1, 256 << 10, 5, (64 << 10) - 1};
  for (Blake2b512Engine engine : {Blake2b512Engine::Sodium, Blake2b512Engine::OpenSsl}) {
    for (bool ownRace : {true, false}) {
      SCOPED_TRACE(std::string(blake2b512EngineName(engine)) +
                   (ownRace ? ", decided by this hash's race" : ", decided by another hash"));
      setBlake2b512Engine(Blake2b512Engine::Undecided);
      setBlake2b512RaceOutcome(ownRace ? engine : Blake2b512Engine::Undecided);
      Blake2b512 h;
      ASSERT_TRUE(h.status());
      std::span<const std::uint8_t> rest(data);
      for (std::size_t n : uneven) {
        h.Update(rest.first(n));
        rest = rest.subspan(n);
      }
      ASSERT_EQ(blake2b512Engine(), Blake2b512Engine::Undecided);
      if (!ownRace) setBlake2b512Engine(engine);
      // Large updates: three more timed slices end this hash's race.
      while (!rest.empty()) {
        const std::size_t n = std::min(rest.size(), std::size_t{1} << 20);
        h.Update(rest.first(n));
        rest = rest.subspan(n);
      }
      EXPECT_EQ(blake2b512Engine(), engine);
      EXPECT_EQ(hex(h.Digest().value()), hex(sodiumDigest(data)));
    }
  }
  setBlake2b512RaceOutcome(Blake2b512Engine::Undecided);
  setBlake2b512Engine(Blake2b512Engine::Undecided);
}

}  // namespace
}  // namespace quorvane
