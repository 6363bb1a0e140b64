// -V with a trusted keys file (-k), several files in one call, and the
// signed name check (-n), as a release engineer and the people who verify
// the release run them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "quorvane/hex.hpp"
#include "quorvane/sign.hpp"
#include "sign_internal.hpp"
#include "signing.hpp"
#include "test_bytes.hpp"

namespace quorvane::e2e {
namespace {

using testing::bytesOf;

constexpr long long kMay2026 = 1777593600;   // 2026-05-01T00:00:00Z
constexpr long long kJune2026 = 1780272000;  // 2026-06-01T00:00:00Z

std::string dated(long long when, const std::string& name) {
  return "timestamp:" + std::to_string(when) + "\tfilename:" + name;
}

// Signs file with the secret key file key (no password) and the trusted comment.
void signWith(const Case& c, const std::string& key, const std::string& file,
              const std::string& trusted) {
  RunResult r = c.run({"-S", "-s", key, "-t", trusted, "-m", file});
  ASSERT_EQ(r.status, 0) << r;
}

std::string keyLine(const std::string& name, const TestKeys& keys, const std::string& options) {
  return name + " " + keys.pub.String() + (options.empty() ? "" : " " + options) + "\n";
}

std::string id(const TestKeys& keys) { return UpperHex(keys.pub.ID()); }

struct Release {
  Case c;
  TestKeys old = writeKeys(c, "old.key", "old.pub");
  TestKeys fresh = writeKeys(c, "new.key", "new.pub");
};

// A faulty trusted keys file refuses every signature, also one that its good
// lines would verify, and says where the fault is.
TEST(TrustedKeysFile, FaultsFailClosed) {
  Release r;
  r.c.write("app.tar.gz", "release 1");
  signWith(r.c, "old.key", "app.tar.gz", dated(kMay2026, "app.tar.gz"));
  const std::string good = keyLine("old", r.old, "");
  std::string otherBytes = r.fresh.pub.String();
  const std::string sameId = PublicKey(r.old.pub.ID(), r.fresh.pub.Bytes()).String();
  struct Row {
    std::string text;
    std::string err;  // after "Error: quorvane: keys:"
  };
  const std::vector<Row> rows = {
      {good + "new " + otherBytes + " expires=2027-01-01\n",
       "2: unknown option \"expires=2027-01-01\" (known: revoked, valid-after=DATE, "
       "valid-before=DATE)"},
      {"# keys\n" + keyLine("old", r.old, "valid-before=2026-02-30"),
       "2: bad date in \"valid-before=2026-02-30\": a date is YYYY-MM-DD or "
       "YYYY-MM-DDTHH:MM:SSZ, in UTC"},
      {good + "\nnew RWQ" + otherBytes.substr(3, 50) + "\n",
       "3: invalid public key: illegal base64 data at input byte 52"},
      {good + "thief " + sameId + "\n",
       "2: key ID " + id(r.old) + " is also on line 1, with a different key"},
      {good + "tab\tonly\n", "2: invalid public key length 3"},
      {good + "noKey\n", "2: the name \"noKey\" has no public key after it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    r.c.write("keys", row.text);
    RunResult got = r.c.run({"-V", "-k", "keys", "-m", "app.tar.gz"});
    EXPECT_EQ(got.status, 1) << got;
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Error: quorvane: keys:" + row.err + "\n");
  }
  // The same file without its fault verifies.
  r.c.write("keys", good);
  RunResult ok = r.c.run({"-V", "-k", "keys", "-m", "app.tar.gz"});
  EXPECT_EQ(ok.status, 0) << ok;
}

// The whole life of a key: the project moves to a new key, retires the old
// one at a date, and revokes it when it is stolen.
TEST(TrustedKeysFile, RotationRetirementRevocation) {
  Release r;
  Case& c = r.c;
  c.write("app-1.tar.gz", "release 1");
  c.write("app-2.tar.gz", "release 2");
  c.write("app-3.tar.gz", "release 3");
  signWith(c, "old.key", "app-1.tar.gz", dated(kMay2026, "app-1.tar.gz"));
  signWith(c, "new.key", "app-2.tar.gz", dated(kJune2026 + 3600, "app-2.tar.gz"));
  // The old key after its retirement: lost, or used by mistake.
  signWith(c, "old.key", "app-3.tar.gz", dated(kJune2026 + 7200, "app-3.tar.gz"));

  auto verify = [&](const std::string& file) {
    return c.run({"-V", "-k", "trusted-keys", "-m", file});
  };
  const std::string oldLine = "Trusted key: old (ID " + id(r.old) + "), signature time ";
  const std::string newLine = "Trusted key: new (ID " + id(r.fresh) + "), signature time ";

  // Both keys trusted: each file verifies and names the key that vouched.
  c.write("trusted-keys",
          "# example.org release keys\n" + keyLine("old", r.old, "") + keyLine("new", r.fresh, ""));
  RunResult one = verify("app-1.tar.gz");
  EXPECT_EQ(one.status, 0) << one;
  EXPECT_EQ(one.out, "Signature and comment signature verified\nTrusted comment: " +
                         dated(kMay2026, "app-1.tar.gz") + "\n" + oldLine +
                         "2026-05-01T00:00:00Z\n");
  RunResult two = verify("app-2.tar.gz");
  EXPECT_EQ(two.status, 0) << two;
  EXPECT_EQ(two.out, "Signature and comment signature verified\nTrusted comment: " +
                         dated(kJune2026 + 3600, "app-2.tar.gz") + "\n" + newLine +
                         "2026-06-01T01:00:00Z\n");
  EXPECT_EQ(verify("app-3.tar.gz").status, 0);

  // Retired on 1 June: what it signed before still verifies, what it signed after does not.
  c.write("trusted-keys",
          keyLine("old", r.old, "valid-before=2026-06-01") + keyLine("new", r.fresh, ""));
  EXPECT_EQ(verify("app-1.tar.gz").status, 0);
  EXPECT_EQ(verify("app-2.tar.gz").status, 0);
  RunResult late = verify("app-3.tar.gz");
  EXPECT_EQ(late.status, 1);
  EXPECT_EQ(late.out, "");
  EXPECT_EQ(late.err, "Error: quorvane: key old (ID " + id(r.old) +
                          ") vouches only for signatures dated before 2026-06-01T00:00:00Z; "
                          "this one is dated 2026-06-01T02:00:00Z\n");

  // Stolen: nothing it signed verifies, whatever the date its trusted comment claims.
  c.write("app-evil.tar.gz", "backdoored");
  signWith(c, "old.key", "app-evil.tar.gz", "timestamp:1700000000\tfilename:app-1.tar.gz");
  c.write("trusted-keys",
          keyLine("old", r.old, "revoked valid-before=2026-06-01") + keyLine("new", r.fresh, ""));
  for (const char* file : {"app-1.tar.gz", "app-3.tar.gz", "app-evil.tar.gz"}) {
    RunResult refused = verify(file);
    EXPECT_EQ(refused.status, 1) << file;
    EXPECT_EQ(refused.out, "") << file;
    EXPECT_EQ(refused.err, "Error: quorvane: key old (ID " + id(r.old) + ") is revoked\n") << file;
  }
  EXPECT_EQ(verify("app-2.tar.gz").status, 0);

  // A key the file does not hold.
  c.write("trusted-keys", keyLine("new", r.fresh, ""));
  RunResult unknown = verify("app-1.tar.gz");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: quorvane: no key in trusted-keys has key ID " + id(r.old) + "\n");

  // The key that vouches only for dated signatures refuses an undated one.
  c.write("app-4.tar.gz", "release 4");
  signWith(c, "new.key", "app-4.tar.gz", "release 4, built by CI");
  c.write("trusted-keys", keyLine("new", r.fresh, "valid-after=2026-05-01"));
  RunResult undated = verify("app-4.tar.gz");
  EXPECT_EQ(undated.status, 1);
  EXPECT_EQ(undated.err, "Error: quorvane: key new (ID " + id(r.fresh) +
                             ") vouches only for dated signatures; this trusted comment carries "
                             "no timestamp\n");
}

TEST(TrustedKeysFile, QuietModesAndOutput) {
  Release r;
  r.c.write("f", "contents");
  signWith(r.c, "new.key", "f", "release notes");
  r.c.write("keys", keyLine("new", r.fresh, ""));
  RunResult pretty = r.c.run({"-V", "-Q", "-k", "keys", "-m", "f"});
  EXPECT_EQ(pretty.out, "Trusted comment: release notes\n") << pretty;
  RunResult quiet = r.c.run({"-V", "-q", "-o", "-k", "keys", "-m", "f"});
  EXPECT_EQ(quiet.out, "contents") << quiet;
  // Without a timestamp there is no time to show.
  RunResult plain = r.c.run({"-V", "-k", "keys", "-m", "f"});
  EXPECT_EQ(plain.out,
            "Signature and comment signature verified\n"
            "Trusted comment: release notes\n"
            "Trusted key: new (ID " +
                id(r.fresh) + ")\n")
      << plain;
}

TEST(TrustedKeysFile, Refusals) {
  Release r;
  r.c.write("f", "contents");
  r.c.write("g", "contents");
  signWith(r.c, "new.key", "f", "x");
  r.c.write("keys", keyLine("new", r.fresh, ""));
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"-k", "keys", "-p", "new.pub", "-m", "f"},
       "Error: -k cannot be used together with -p or -P\n"},
      {{"-k", "keys", "-P", r.fresh.pub.String(), "-m", "f"},
       "Error: -k cannot be used together with -p or -P\n"},
      {{"-k", "keys", "-p", "quorvane.pub", "-m", "f", "-m", "g"},
       "Error: -k cannot be used together with -p or -P\n"},
      {{"-k", "", "-m", "f"}, "Error: the trusted keys file given with -k is empty\n"},
      {{"-k", "none", "-m", "f"}, "Error: open none: " + systemWords(kNoSuchFile) + "\n"},
      {{"-k", "keys", "-x", "f.quorvan", "-m", "f", "-m", "g"},
       "Error: -x cannot be used when more than one file should be verified\n"},
      {{"-k", "keys", "-o", "-m", "f", "-m", "g"},
       "Error: -o cannot be used when more than one file should be verified\n"},
      {{"-k", "keys", "-m", "f", "-m", "-"},
       "Error: standard input cannot be verified together with other files\n"},
      {{"-k", "keys", "-n", "-x", "f.quorvan", "-m", "-"},
       "Error: -n cannot check standard input, which has no file name\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "-V");
    RunResult got = r.c.run(args);
    EXPECT_EQ(got.status, 1) << got;
    EXPECT_EQ(got.out, "") << got;
    EXPECT_EQ(got.err, row.err) << ::testing::PrintToString(row.args);
  }
}

// A release verified in one call: every file is checked and reported, in
// the order given, whatever happened to the ones before it.
TEST(SeveralFiles, EveryFileReportedInOrder) {
  Release r;
  Case& c = r.c;
  TestKeys stranger = writeKeys(c, "stranger.key", "stranger.pub");
  const std::vector<std::string> names = {"a.bin",        "tampered.bin", "unsigned.bin",
                                          "stranger.bin", "legacy.bin",   "b.bin"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    c.write(names[i], varied(100000 + i * 4099));
  }
  signWith(c, "new.key", "a.bin", dated(kJune2026, "a.bin"));
  signWith(c, "new.key", "tampered.bin", dated(kJune2026, "tampered.bin"));
  c.write("tampered.bin", c.read("tampered.bin") + "!");
  signWith(c, "stranger.key", "stranger.bin", dated(kJune2026, "stranger.bin"));
  const std::string legacyContent = c.read("legacy.bin");
  c.write("legacy.bin.quorvan", sign(r.fresh.priv, bytesOf(legacyContent),
                                     dated(kJune2026, "legacy.bin"), "u", /*prehashed=*/false));
  signWith(c, "new.key", "b.bin", "no date");
  c.write("keys", keyLine("old", r.old, "") + keyLine("new", r.fresh, ""));

  std::vector<std::string> args = {"-V", "-k", "keys"};
  for (const std::string& n : names) args.insert(args.end(), {"-m", n});
  RunResult got = c.run(args);
  EXPECT_EQ(got.status, 1) << got;
  const std::string by = " Trusted key: new (ID " + id(r.fresh) + ")";
  EXPECT_EQ(
      got.out,
      "a.bin: Signature and comment signature verified." + by +
          ", signature time 2026-06-01T00:00:00Z. Trusted comment: " + dated(kJune2026, "a.bin") +
          "\n" + "legacy.bin: Signature and comment signature verified." + by +
          ", signature time 2026-06-01T00:00:00Z. Trusted comment: " +
          dated(kJune2026, "legacy.bin") + "\n" +
          "b.bin: Signature and comment signature verified." + by + ". Trusted comment: no date\n");
  EXPECT_EQ(got.err,
            "Error: tampered.bin: signature verification failed\n"
            "Error: unsigned.bin: open unsigned.bin.quorvan: " +
                systemWords(kNoSuchFile) +
                "\n"
                "Error: stranger.bin: quorvane: no key in keys has key ID " +
                UpperHex(stranger.pub.ID()) + "\n");

  // With one public key, -Q and -q; -H refuses the legacy one alone.
  std::vector<std::string> pretty = {"-V",    "-p", "new.pub",    "-Q", "-H",   "-m",
                                     "a.bin", "-m", "legacy.bin", "-m", "b.bin"};
  RunResult q = c.run(pretty);
  EXPECT_EQ(q.status, 1) << q;
  EXPECT_EQ(q.out, "a.bin: Trusted comment: " + dated(kJune2026, "a.bin") +
                       "\nb.bin: Trusted comment: no date\n");
  EXPECT_EQ(q.err, "Error: legacy.bin: Legacy (non-prehashed) signature found\n");
  RunResult quiet = c.run({"-V", "-p", "new.pub", "-q", "-m", "a.bin", "-m", "stranger.bin"});
  EXPECT_EQ(quiet.status, 1) << quiet;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "Error: stranger.bin: key IDs do not match: public key " + id(r.fresh) +
                           ", signature " + UpperHex(stranger.pub.ID()) + "\n");
  RunResult all = c.run({"-V", "-p", "new.pub", "-q", "-m", "a.bin", "-m", "b.bin", "-m", "a.bin"});
  EXPECT_EQ(all.status, 0) << all;
  EXPECT_EQ(all.err, "");
}

// Many files, more than the workers' window: the order still holds.
TEST(SeveralFiles, ManyFilesKeepTheirOrder) {
  Release r;
  std::vector<std::string> args = {"-V", "-q", "-p", "new.pub"};
  std::string want;
  std::vector<std::string> sign = {"-S", "-s", "new.key"};
  for (int i = 0; i < 60; ++i) {
    const std::string name = "f" + std::to_string(i);
    r.c.write(name, varied(1000 + i));
    sign.insert(sign.end(), {"-m", name});
    args.insert(args.end(), {"-m", name});
  }
  ASSERT_EQ(r.c.run(sign).status, 0);
  for (int i = 0; i < 60; i += 7) {
    const std::string name = "f" + std::to_string(i);
    r.c.write(name, "changed");
    want += "Error: " + name + ": signature verification failed\n";
  }
  RunResult got = r.c.run(args);
  EXPECT_EQ(got.status, 1) << got;
  EXPECT_EQ(got.err, want);
}

// Every file of several is held to what one file alone is: the dates and
// revocation of its key, its signed name, and a legacy signature to the
// bytes it covers. Each file is also verified alone, with the same verdict.
TEST(SeveralFiles, EachFileJudgedAsOneFileIs) {
  Release r;
  Case& c = r.c;
  TestKeys stolen = writeKeys(c, "stolen.key", "stolen.pub");
  c.write("keys", keyLine("old", r.old, "valid-before=2026-06-01") + keyLine("new", r.fresh, "") +
                      keyLine("stolen", stolen, "revoked"));
  auto legacy = [&](const TestKeys& k, const std::string& file, const std::string& trusted) {
    c.write(file + ".quorvan", sign(k.priv, bytesOf(c.read(file)), trusted, "u",
                                    /*prehashed=*/false));
  };
  const std::string late =
      "dated before 2026-06-01T00:00:00Z; this one is dated "
      "2026-06-01T00:00:01Z";
  struct Row {
    std::string file;
    std::string err;  // empty: verified
  };
  const std::vector<Row> rows = {
      {"early.bin", ""},
      {"late.bin", "quorvane: key old (ID " + id(r.old) + ") vouches only for signatures " + late},
      {"late-legacy.bin",
       "quorvane: key old (ID " + id(r.old) + ") vouches only for signatures " + late},
      {"changed-legacy.bin", "signature verification failed"},
      {"renamed-legacy.bin",
       "the signature was made for the file early.bin, not renamed-legacy.bin"},
      {"stolen.bin", "quorvane: key stolen (ID " + id(stolen) + ") is revoked"},
  };
  for (const Row& row : rows) c.write(row.file, "contents of " + row.file);
  signWith(c, "old.key", "early.bin", dated(kMay2026, "early.bin"));
  signWith(c, "old.key", "late.bin", dated(kJune2026 + 1, "late.bin"));
  legacy(r.old, "late-legacy.bin", dated(kJune2026 + 1, "late-legacy.bin"));
  legacy(r.fresh, "changed-legacy.bin", dated(kJune2026, "changed-legacy.bin"));
  c.write("changed-legacy.bin", "changed");
  legacy(r.fresh, "renamed-legacy.bin", dated(kJune2026, "early.bin"));
  signWith(c, "stolen.key", "stolen.bin", dated(kMay2026, "stolen.bin"));

  std::vector<std::string> all = {"-V", "-n", "-Q", "-k", "keys"};
  std::string wantErr;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    all.insert(all.end(), {"-m", row.file});
    if (!row.err.empty()) wantErr += "Error: " + row.file + ": " + row.err + "\n";
    RunResult alone = c.run({"-V", "-n", "-Q", "-k", "keys", "-m", row.file});
    EXPECT_EQ(alone.status, row.err.empty() ? 0 : 1) << alone;
    EXPECT_EQ(alone.err, row.err.empty() ? "" : "Error: " + row.err + "\n");
  }
  RunResult got = c.run(all);
  EXPECT_EQ(got.status, 1) << got;
  EXPECT_EQ(got.out, "early.bin: Trusted comment: " + dated(kMay2026, "early.bin") + "\n");
  EXPECT_EQ(got.err, wantErr);
}

// Whoever fills a download directory names its files: a line break in a
// name must not start a line of its own that reports another file as
// verified, on standard output or standard error.
TEST(SeveralFiles, ControlBytesInANameKeepItOnOneLine) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold control characters";
#else
  Release r;
  Case& c = r.c;
  c.write("keys", keyLine("new", r.fresh, ""));
  c.write("good.bin", "good");
  signWith(c, "new.key", "good.bin", "good");
  c.write("evil.bin", "evil");
  signWith(c, "new.key", "evil.bin", "evil");
  c.write("evil.bin", "evil, changed");
  const std::string forged = "good.bin\nevil.bin: Signature and comment signature verified.";
  c.write(forged, c.read("good.bin"));
  c.write(forged + ".quorvan", c.read("good.bin.quorvan"));
  const std::string unsigned_ = "x\r\nevil.bin";
  c.write(unsigned_, "unsigned");

  RunResult got = c.run({"-V", "-k", "keys", "-m", forged, "-m", "evil.bin", "-m", unsigned_});
  EXPECT_EQ(got.status, 1) << got;
  EXPECT_EQ(got.out,
            "good.bin\\x0aevil.bin: Signature and comment signature verified.: Signature and "
            "comment signature verified. Trusted key: new (ID " +
                id(r.fresh) + "). Trusted comment: good\n");
  EXPECT_EQ(got.err,
            "Error: evil.bin: signature verification failed\n"
            "Error: x\\x0d\\x0aevil.bin: open x\\x0d\\x0aevil.bin.quorvan: " +
                systemWords(kNoSuchFile) + "\n");
  RunResult pretty = c.run({"-V", "-Q", "-k", "keys", "-m", forged, "-m", "good.bin"});
  EXPECT_EQ(pretty.status, 0) << pretty;
  EXPECT_EQ(pretty.out,
            "good.bin\\x0aevil.bin: Signature and comment signature verified.: Trusted comment: "
            "good\ngood.bin: Trusted comment: good\n");
#endif
}

// An old, vulnerable release served under a new release's name, with its
// own signature renamed beside it: it is a good signature, by a trusted key,
// over the file, so only its signed name tells it apart.
TEST(SignedName, RenamedFileRefusedWithNameCheck) {
  Release r;
  Case& c = r.c;
  c.write("app-1.0.tar.gz", "old, vulnerable");
  signWith(c, "new.key", "app-1.0.tar.gz", dated(kMay2026, "app-1.0.tar.gz"));
  c.write("app-2.0.tar.gz", c.read("app-1.0.tar.gz"));
  c.write("app-2.0.tar.gz.quorvan", c.read("app-1.0.tar.gz.quorvan"));
  c.write("keys", keyLine("new", r.fresh, ""));

  RunResult unchecked = c.run({"-V", "-k", "keys", "-m", "app-2.0.tar.gz"});
  EXPECT_EQ(unchecked.status, 0) << unchecked;
  for (const std::vector<std::string>& key :
       {std::vector<std::string>{"-k", "keys"}, std::vector<std::string>{"-p", "new.pub"}}) {
    std::vector<std::string> args = {"-V", "-n", "-m", "app-2.0.tar.gz"};
    args.insert(args.begin() + 1, key.begin(), key.end());
    RunResult refused = c.run(args);
    EXPECT_EQ(refused.status, 1) << refused;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "Error: the signature was made for the file app-1.0.tar.gz, not app-2.0.tar.gz\n");
    args.back() = "app-1.0.tar.gz";
    EXPECT_EQ(c.run(args).status, 0);
  }
  // In a directory of its own the name is the last part of the path.
  c.write("sub/app-1.0.tar.gz", c.read("app-1.0.tar.gz"));
  c.write("sub/app-1.0.tar.gz.quorvan", c.read("app-1.0.tar.gz.quorvan"));
  EXPECT_EQ(c.run({"-V", "-n", "-p", "new.pub", "-m", "sub/app-1.0.tar.gz"}).status, 0);

  // A trusted comment of another form names no file: -n cannot pass it.
  c.write("notes.txt", "notes");
  signWith(c, "new.key", "notes.txt", "release notes");
  RunResult nameless = c.run({"-V", "-n", "-p", "new.pub", "-m", "notes.txt"});
  EXPECT_EQ(nameless.status, 1);
  EXPECT_EQ(nameless.err, "Error: the trusted comment names no file to compare with notes.txt\n");
  // Several files: the renamed one fails, the rest verify.
  RunResult several =
      c.run({"-V", "-q", "-n", "-p", "new.pub", "-m", "app-1.0.tar.gz", "-m", "app-2.0.tar.gz"});
  EXPECT_EQ(several.status, 1);
  EXPECT_EQ(several.err,
            "Error: app-2.0.tar.gz: the signature was made for the file "
            "app-1.0.tar.gz, not app-2.0.tar.gz\n");
}

// One file with -p or -P: what the program printed before trusted keys
// files, byte for byte.
TEST(OneFile, PublicKeyPathsUnchanged) {
  Release r;
  Case& c = r.c;
  c.write("f", "contents");
  signWith(c, "new.key", "f", "timestamp:1780272000\tfilename:f");
  const std::string pub = r.fresh.pub.String();
  const std::string success =
      "Signature and comment signature verified\nTrusted comment: "
      "timestamp:1780272000\tfilename:f\n";
  const std::string mismatch =
      "Error: key IDs do not match. Try a different public key.\nID "
      "(public key): " +
      id(r.old) + "\nID (signature) : " + id(r.fresh) + "\n";
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<Row> rows = {
      {{"-p", "new.pub"}, 0, success, ""},
      {{"-P", pub}, 0, success, ""},
      {{"-P", pub, "-p", "missing.pub"}, 0, success, ""},
      {{"-p", "old.pub"}, 1, "", mismatch},
      {{"-P", r.old.pub.String()}, 1, "", mismatch},
      {{"-P", "RWQ"},
       1,
       "",
       "Error: invalid public key: quorvane: invalid public key: illegal "
       "base64 data at input byte 0\n"},
      {{"-p", "new.pub", "-Q"}, 0, "Trusted comment: timestamp:1780272000\tfilename:f\n", ""},
      {{"-p", "new.pub", "-o"}, 0, success + "contents", ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"-V", "-m", "f"};
    args.insert(args.begin() + 1, row.args.begin(), row.args.end());
    RunResult got = c.run(args);
    EXPECT_EQ(got.status, row.status) << got;
    EXPECT_EQ(got.out, row.out) << ::testing::PrintToString(row.args);
    EXPECT_EQ(got.err, row.err) << ::testing::PrintToString(row.args);
  }
  c.write("f", "changed");
  RunResult changed = c.run({"-V", "-p", "new.pub", "-m", "f"});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.err, "Error: signature verification failed\n");
}

}  // namespace
}  // namespace quorvane::e2e
