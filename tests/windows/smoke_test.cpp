// The Windows build's dependencies and runtime, checked where they run: the
// cross-built libsodium and libcrypto give the known BLAKE2b-512 and Ed25519
// answers, the posix-thread runtime runs std::thread, and a child process's
// standard streams carry bytes unchanged only once they are in binary mode.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string toHex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Bytes i*131+7, the pattern the Linux hash benchmark uses as well.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

struct HashCase {
  const char* name;
  std::vector<std::uint8_t> input;
  const char* digest;
};

std::vector<HashCase> hashCases() {
  return {
      {"empty", {},
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
       "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
      {"abc", {'a', 'b', 'c'},
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      // Long enough for the vectorised paths, and not a multiple of a block.
      {"pattern", pattern(1000003),
       "478e2991813ca0457412b5f623680d55de94c3e94932d882acdf4090dd227ea3"
       "82fe2caf6ac609339ba0562502eebefbc945a4bcc30e5828e5a6c1f9793df297"},
  };
}

// Fed in uneven pieces, so that buffering across updates is exercised too.
constexpr std::size_t kPiece = 65537;

TEST(WindowsDependencies, OpenSslBlake2b512) {
  EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  ASSERT_NE(md, nullptr);
  for (const HashCase& c : hashCases()) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
    for (std::size_t at = 0; at < c.input.size(); at += kPiece) {
      ASSERT_EQ(EVP_DigestUpdate(ctx, c.input.data() + at, std::min(kPiece, c.input.size() - at)), 1);
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    ASSERT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1);
    EVP_MD_CTX_free(ctx);
    EXPECT_EQ(toHex(out.data(), len), c.digest) << c.name;
  }
  EVP_MD_free(md);
}

TEST(WindowsDependencies, SodiumBlake2b512) {
  ASSERT_GE(sodium_init(), 0);
  for (const HashCase& c : hashCases()) {
    crypto_generichash_state st;
    ASSERT_EQ(crypto_generichash_init(&st, nullptr, 0, 64), 0);
    for (std::size_t at = 0; at < c.input.size(); at += kPiece) {
      ASSERT_EQ(crypto_generichash_update(&st, c.input.data() + at,
                                          std::min(kPiece, c.input.size() - at)),
                0);
    }
    std::array<std::uint8_t, 64> out{};
    ASSERT_EQ(crypto_generichash_final(&st, out.data(), out.size()), 0);
    EXPECT_EQ(toHex(out.data(), out.size()), c.digest) << c.name;
  }
}

TEST(WindowsDependencies, SodiumEd25519) {
  ASSERT_GE(sodium_init(), 0);
  // The first two test vectors of RFC 8032.
  struct Case {
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> seed = fromHex(c.seed);
    const std::vector<std::uint8_t> message = fromHex(c.message);
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    ASSERT_EQ(crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()), 0);
    EXPECT_EQ(toHex(pk.data(), pk.size()), c.publicKey);

    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    ASSERT_EQ(crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data()),
              0);
    EXPECT_EQ(toHex(sig.data(), sig.size()), c.signature);
    EXPECT_EQ(crypto_sign_verify_detached(sig.data(), message.data(), message.size(), pk.data()), 0);
    sig[5] ^= 0x01;
    EXPECT_NE(crypto_sign_verify_detached(sig.data(), message.data(), message.size(), pk.data()), 0);
  }
}

// libsodium picks its BLAKE2b and other kernels by what it detects at run
// time; on Windows its detection of AVX needs a build option of its own.
TEST(WindowsDependencies, SodiumSeesTheVectorUnitsOfTheCpu) {
  ASSERT_GE(sodium_init(), 0);
  EXPECT_EQ(sodium_runtime_has_avx() != 0, __builtin_cpu_supports("avx") != 0);
  EXPECT_EQ(sodium_runtime_has_avx2() != 0, __builtin_cpu_supports("avx2") != 0);
}

TEST(WindowsDependencies, SodiumRandomBytes) {
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 32> a{}, b{};
  randombytes_buf(a.data(), a.size());
  randombytes_buf(b.data(), b.size());
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
}

// The echo program beside this test's own executable.
std::wstring echoProgram() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  path.erase(path.find_last_of(L"\\/") + 1);
  return path + L"windows_byte_echo.exe";
}

// Runs the echo program with `mode`, feeding `input` to its standard input
// from a second thread, and returns its standard output.
std::string echo(const std::wstring& mode, const std::string& input) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
    return {};
  }
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring commandLine = L"\"" + echoProgram() + L"\" " + mode;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &si, &pi);
  const DWORD startError = GetLastError();
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    ADD_FAILURE() << "CreateProcessW failed: " << startError;
    return {};
  }

  std::thread writer([&] {
    DWORD written = 0;
    for (std::size_t at = 0; at < input.size(); at += written) {
      if (!WriteFile(inWrite, input.data() + at, static_cast<DWORD>(input.size() - at), &written,
                     nullptr))
        break;
    }
    CloseHandle(inWrite);
  });
  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(outRead, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  writer.join();
  CloseHandle(outRead);

  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(code, 0u) << "the echo program failed";
  return output;
}

TEST(WindowsRuntime, StandardStreamsCarryBytesInBinaryModeOnly) {
  using namespace std::string_literals;
  // CR, LF, CR LF, Ctrl-Z (end of file to a text-mode reader), NUL and 0xFF,
  // and enough of them to span several pipe reads.
  std::string input = "a\r\nb\nc\rd\x1a"s + "e\0\xff"s;
  for (int i = 0; i < 2000; ++i) input += "line\r\n\n\r"s + static_cast<char>(i);

  EXPECT_EQ(echo(L"binary", input), input);

  // Text mode drops the CR of CR LF on input and stops at Ctrl-Z, and writes
  // every LF as CR LF: what binary mode is there to prevent.
  EXPECT_EQ(echo(L"text", input), "a\r\nb\r\nc\rd");
}

}  // namespace
