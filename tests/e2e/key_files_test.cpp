// The secret key file among things that someone else put in its way: links
// and files planted at the key path or its temporary file, named pipes,
// sockets, directories, endless streams, and the same path given twice.
// Whatever stands there, the program writes only files it created itself,
// never writes through a link into another file, and leaves everything
// that is not a regular file as it found it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "keyfiles.hpp"
#include "quorvane/stream.hpp"

namespace quorvane::e2e {
namespace {

// Runs the program under a shell; with memoryCapped, under an address space
// limit, so that a run reading without end fails fast instead of taking the
// machine's memory. AddressSanitizer reserves more address space than any
// such limit allows, so its builds run without one.
RunResult runCapped(const Case& c, const std::vector<std::string>& args) {
  std::string script;
#if !defined(__SANITIZE_ADDRESS__)
  script = "ulimit -v 1000000; ";
#endif
  script += "exec \"$0\" \"$@\"";
  std::vector<std::string> all = {"-c", script, QUORVANE_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  RunOptions o;
  o.program = "/bin/sh";
  return c.run(all, o);
}

TEST(KeyFiles, SecretKeyFilesPastTheCapAreRefused) {
  PrivateKey key = newKey();
  // A valid key text followed by enough blank lines to pass the cap.
  const std::string big = plainText(key) + std::string(MaxTextSize, '\n');
  for (const std::string keyPath : {"big.key", "/dev/zero"}) {
    const struct {
      const char* name;
      std::vector<std::string> args;
    } cases[] = {
        {"sign", {"-S", "-s", keyPath, "-m", "msg.txt"}},
        {"re-create the public key", {"-R", "-f", "-s", keyPath, "-p", "new.pub"}},
        {"change the password", {"-C", "-W", "-s", keyPath}},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(keyPath + " " + k.name);
      Case c;
      c.write("big.key", big, 0600);
      c.write("msg.txt", "message");
      RunResult r = runCapped(c, k.args);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, "Error: " + keyPath + " is too large\n");
      EXPECT_FALSE(c.exists("msg.txt.quorvan"));
      EXPECT_FALSE(c.exists("new.pub"));
      EXPECT_TRUE(c.read("big.key") == big);
    }
  }
}

}  // namespace
}  // namespace quorvane::e2e
