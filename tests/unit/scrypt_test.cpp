#include "scrypt.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_bytes.hpp"

namespace quorvane {
namespace {

using testing::bytesOf;

std::string hex(const std::vector<std::uint8_t>& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Every ROMix kernel of the library that this processor runs; the others
// are named by KernelChoice, which skips.
std::vector<const RomixKernel*> allKernels() {
  std::vector<const RomixKernel*> kernels;
  for (const RomixKernel* k : libraryRomixKernels()) {
    if (k->runsHere()) kernels.push_back(k);
  }
  return kernels;
}

// scrypt of OpenSSL, the reference of the differential tests.
std::vector<std::uint8_t> openSslScrypt(std::span<const std::uint8_t> password,
                                        std::span<const std::uint8_t> salt, std::uint64_t N,
                                        std::uint32_t r, std::uint32_t p, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  if (EVP_PBE_scrypt(reinterpret_cast<const char*>(password.data()), password.size(), salt.data(),
                     salt.size(), N, r, p, 0x7fffffff, out.data(), out.size()) != 1) {
    ADD_FAILURE() << "EVP_PBE_scrypt failed";
  }
  return out;
}

// The published test vectors of RFC 7914 (the 1 GiB one is left to the
// benchmark, which runs that cost anyway).
TEST(Scrypt, Rfc7914Vectors) {
  struct Case {
    std::string password, salt;
    std::uint64_t N;
    std::uint32_t r, p;
    std::string want;
  };
  const Case cases[] = {
      {"", "", 16, 1, 1,
       "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
       "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
      {"password", "NaCl", 1024, 8, 16,
       "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
       "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
      {"pleaseletmein", "SodiumChloride", 16384, 8, 1,
       "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"
       "d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887"},
  };
  for (const RomixKernel* kernel : allKernels()) {
    for (const Case& c : cases) {
      std::vector<std::uint8_t> out(64);
      Status st =
          scryptWithKernel(*kernel, bytesOf(c.password), bytesOf(c.salt), c.N, c.r, c.p, out);
      ASSERT_TRUE(st.ok()) << kernel->name << " N=" << c.N << ": " << st.error().text();
      EXPECT_EQ(hex(out), c.want) << kernel->name << " N=" << c.N;
    }
  }
  std::vector<std::uint8_t> out(64);
  ASSERT_TRUE(scrypt(bytesOf("pleaseletmein"), bytesOf("SodiumChloride"), 16384, 8, 1, out).ok());
  EXPECT_EQ(hex(out), cases[2].want);
}

// Every kernel against two independent library implementations on random
// small parameters, including empty inputs, odd r, p > 1 and output lengths
// that are not a multiple of the PBKDF2 block.
TEST(Scrypt, MatchesLibraryImplementations) {
  ASSERT_GE(sodium_init(), 0);
  const auto kernels = allKernels();
  std::mt19937 rng(20240611);
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 24; ++round) {
    const std::uint64_t N = std::uint64_t{1} << pick(1, 10);
    const std::uint32_t r = pick(1, 9);
    const std::uint32_t p = pick(1, 3);
    std::vector<std::uint8_t> password(pick(0, 40)), salt(pick(0, 40));
    for (auto& b : password) b = static_cast<std::uint8_t>(pick(0, 255));
    for (auto& b : salt) b = static_cast<std::uint8_t>(pick(0, 255));
    const std::size_t outLen = pick(1, 150);
    SCOPED_TRACE("N=" + std::to_string(N) + " r=" + std::to_string(r) + " p=" + std::to_string(p) +
                 " out=" + std::to_string(outLen));

    const std::vector<std::uint8_t> want = openSslScrypt(password, salt, N, r, p, outLen);
    std::vector<std::uint8_t> sodiumOut(outLen);
    ASSERT_EQ(crypto_pwhash_scryptsalsa208sha256_ll(password.data(), password.size(), salt.data(),
                                                    salt.size(), N, r, p, sodiumOut.data(),
                                                    sodiumOut.size()),
              0);
    ASSERT_EQ(want, sodiumOut);  // the references agree with each other

    for (const RomixKernel* kernel : kernels) {
      std::vector<std::uint8_t> out(outLen);
      Status st = scryptWithKernel(*kernel, password, salt, N, r, p, out);
      ASSERT_TRUE(st.ok()) << kernel->name << ": " << st.error().text();
      EXPECT_EQ(out, want) << kernel->name;
    }
    std::vector<std::uint8_t> out(outLen);
    ASSERT_TRUE(scrypt(password, salt, N, r, p, out).ok());
    EXPECT_EQ(out, want) << "scrypt";
  }
}

// Tables of several chunks, the size at which helper threads fault the
// pages in ahead of the first pass, and which that pass writes chunk by
// chunk: every kernel, without helpers and with 1, 2 or 8 of them, in either
// of their ways, must still give OpenSSL's bytes. Among the cases: chunks
// that end inside a page (r = 9) and a shorter last chunk, and p = 2, whose
// second lane finds the table touched already.
TEST(Scrypt, TablesOfSeveralChunks) {
  struct Case {
    std::uint64_t N;
    std::uint32_t r, p;
  };
  const Case cases[] = {{1 << 13, 8, 1}, {1 << 13, 9, 1}, {1 << 15, 2, 1}, {1 << 13, 8, 2}};
  const std::span<const std::uint8_t> password = bytesOf("correct horse"), salt = bytesOf("salt");
  for (const Case& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.N) + " r=" + std::to_string(c.r) +
                 " p=" + std::to_string(c.p));
    const std::vector<std::uint8_t> want = openSslScrypt(password, salt, c.N, c.r, c.p, 72);
    for (const RomixKernel* kernel : allKernels()) {
      for (Prefault prefault : {Prefault::None, Prefault::Touch, Prefault::Populate}) {
        for (std::size_t helpers : {1, 2, 8}) {
          // Without faults ahead there are no helpers to count.
          if (prefault == Prefault::None && helpers > 1) continue;
          std::vector<std::uint8_t> out(want.size());
          Status st =
              scryptWithKernel(*kernel, password, salt, c.N, c.r, c.p, out, prefault, helpers);
          ASSERT_TRUE(st.ok()) << kernel->name << ": " << st.error().text();
          EXPECT_EQ(out, want) << kernel->name << " prefault " << static_cast<int>(prefault)
                               << " helpers " << helpers;
        }
      }
    }
  }
}

// Before any race scrypt runs the first kernel in the library's order that
// this processor has the instructions for (one it lacks would crash it),
// and the portable kernel is there on every processor. A derivation large
// enough races the kernels on its first pass, interleaving their turns, and
// must still give the published answer (r = 1 makes turns of 1024 blocks,
// r = 8 of 128); the winner is one that runs here and serves the next
// derivations. A table too small for all the turns (N = 1024 at r = 8 has
// 1024 blocks, three kernels' five turns take 1920) skips the race, one just
// large enough (N = 2048) holds it whole: both stay inside the table, whose
// next page faults any write past it.
TEST(Scrypt, KernelChoice) {
  const auto kernels = libraryRomixKernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.back()->name, "scalar");
  EXPECT_TRUE(kernels.back()->runsHere());
  const RomixKernel* first = nullptr;
  std::string notRun;
  for (const RomixKernel* k : kernels) {
    if (k->runsHere()) {
      if (first == nullptr) first = k;
    } else {
      notRun += std::string(notRun.empty() ? "" : ", ") + k->name;
    }
  }
  resetRomixKernelChoice();
  EXPECT_EQ(&chosenRomixKernel(), first) << chosenRomixKernel().name;

  struct Case {
    std::uint32_t r;
    std::uint64_t N;
  };
  for (const Case c : {Case{1, std::uint64_t{1} << 15}, Case{8, std::uint64_t{1} << 14},
                       Case{8, 1024}, Case{8, 2048}, Case{1, std::uint64_t{1} << 13}}) {
    SCOPED_TRACE("r=" + std::to_string(c.r) + " N=" + std::to_string(c.N));
    const auto password = bytesOf("pleaseletmein");
    const auto salt = bytesOf("SodiumChloride");
    const std::vector<std::uint8_t> want = openSslScrypt(password, salt, c.N, c.r, 1, 64);
    for (int run = 0; run < 2; ++run) {
      if (run == 0) resetRomixKernelChoice();
      std::vector<std::uint8_t> out(64);
      ASSERT_TRUE(scrypt(password, salt, c.N, c.r, 1, out).ok());
      EXPECT_EQ(out, want) << (run == 0 ? "racing" : "after the race");
      const RomixKernel& chosen = chosenRomixKernel();
      EXPECT_TRUE(std::find(kernels.begin(), kernels.end(), &chosen) != kernels.end() &&
                  chosen.runsHere())
          << chosen.name;
    }
  }
  if (!notRun.empty()) GTEST_SKIP() << "not run on this processor, so not tested here: " << notRun;
}

TEST(Scrypt, RejectsInvalidParameters) {
  struct Case {
    const char* what;
    std::uint64_t N;
    std::uint32_t r, p;
  };
  const Case cases[] = {
      {"N zero", 0, 8, 1},
      {"N one", 1, 8, 1},
      {"N not a power of two", 1000, 8, 1},
      {"r zero", 16, 0, 1},
      {"p zero", 16, 8, 0},
      {"r * p at 2^30", 16, 1u << 15, 1u << 15},
      {"N at 2^(16r)", std::uint64_t{1} << 16, 1, 1},
  };
  const auto password = bytesOf("pw");
  const auto salt = bytesOf("salt");
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(32);
    Status st = scrypt(password, salt, c.N, c.r, c.p, out);
    ASSERT_FALSE(st.ok()) << c.what;
    EXPECT_EQ(st.error().text(), "quorvane: scrypt: invalid parameters") << c.what;
  }
  // Just below the 2^(16r) bound is fine.
  std::vector<std::uint8_t> out(32);
  EXPECT_TRUE(scrypt(password, salt, std::uint64_t{1} << 15, 1, 1, out).ok());
}

TEST(Scrypt, ReportsUnobtainableMemory) {
  // 128 * 8 * 2^60 bytes cannot be mapped anywhere.
  std::vector<std::uint8_t> out(32);
  Status st = scrypt(bytesOf("pw"), bytesOf("salt"), std::uint64_t{1} << 60, 8, 1, out);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "quorvane: scrypt: " + std::string(std::strerror(ENOMEM)));
  EXPECT_EQ(st.error().code(), ENOMEM);
}

}  // namespace
}  // namespace quorvane
