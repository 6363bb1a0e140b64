// Signs FILE with the secret key file SECKEY (encrypted or not; PASSWORD,
// when given, opens an encrypted one) through the installed library and
// writes the signature text to standard output, with the default comments.
// The code is the README's library example.
// Usage: sign_file SECKEY FILE [PASSWORD]
#include <cstdio>
#include <quorvane/quorvane.hpp>
#include <string>

// The signature text of a file, made with a secret key file and its
// password; the comments are the defaults of quorvane -S.
quorvane::Result<std::string> signFile(const std::string& keyPath, std::string_view password,
                                       const std::string& path) {
  auto key = quorvane::PrivateKeyFromFile(keyPath, password);  // wiped when it goes
  if (!key) return key.error();
  return quorvane::SignFile(*key, path);  // write it to path + ".quorvan"
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  quorvane::Result<std::string> text = signFile(argv[1], argc == 4 ? argv[3] : "", argv[2]);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().text().c_str());
    return 1;
  }
  std::fputs(text->c_str(), stdout);
  return 0;
}
