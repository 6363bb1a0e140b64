/*
 * Turns the words of a command line into an Options value in two passes. splitArguments first cuts
 * clustered words into one option each; parseOptions then walks the result, looks each letter up
 * in kOptions and writes through the member pointers found there. The order matters, because the
 * lookup accepts only one-byte names and would refuse an unsplit "-Vm" as undefined. Nothing here
 * prints or exits: the outcome and its message go back in a ParseResult.
 */
#include "options.hpp"

#include <cstdint>
#include <string_view>

#include "utf8.hpp"

namespace quorvane::cmd {
namespace {

enum class Kind { Flag, Text, List };

// The kind decides which pointer must be set: parseOptions follows flag for Flag and text for Text
// without a null check. A List row leaves both null, since its values go straight to opts.files.
struct OptionSpec {
  char name = 0;
  Kind kind = Kind::Flag;
  bool Options::*flag = nullptr;
  std::string Options::*text = nullptr;
  bool Options::*given = nullptr;  // set when the option appears, whatever its value
};

// In the order the options are registered; the order matters to no one but readers.
constexpr OptionSpec kOptions[] = {
    {'G', Kind::Flag, &Options::generate, nullptr},
    {'R', Kind::Flag, &Options::restore, nullptr},
    {'C', Kind::Flag, &Options::changePassword, nullptr},
    {'S', Kind::Flag, &Options::sign, nullptr},
    {'V', Kind::Flag, &Options::verify, nullptr},
    {'s', Kind::Text, nullptr, &Options::secretKeyPath},
    {'p', Kind::Text, nullptr, &Options::publicKeyPath, &Options::publicKeyPathGiven},
    {'P', Kind::Text, nullptr, &Options::publicKeyText, &Options::publicKeyGiven},
    {'k', Kind::Text, nullptr, &Options::trustedKeysPath, &Options::trustedKeysGiven},
    {'m', Kind::List, nullptr, nullptr},
    {'x', Kind::Text, nullptr, &Options::signaturePath},
    {'t', Kind::Text, nullptr, &Options::trustedComment},
    {'c', Kind::Text, nullptr, &Options::untrustedComment},
    {'o', Kind::Flag, &Options::output, nullptr},
    {'H', Kind::Flag, &Options::requirePrehashed, nullptr},
    {'n', Kind::Flag, &Options::requireName, nullptr},
    {'W', Kind::Flag, &Options::withoutPassword, nullptr},
    {'Q', Kind::Flag, &Options::prettyQuiet, nullptr},
    {'q', Kind::Flag, &Options::quiet, nullptr},
    {'f', Kind::Flag, &Options::force, nullptr},
    {'v', Kind::Flag, &Options::version, nullptr},
};

// Returns a pointer into the static table, or nullptr for an unknown letter or a name that is not
// exactly one byte, such as a two-byte "é".
const OptionSpec* findOption(std::string_view name) {
  if (name.size() != 1) return nullptr;
  for (const OptionSpec& o : kOptions)
    if (o.name == name[0]) return &o;
  return nullptr;
}

ParseResult rejected(std::string message) { return {ParseOutcome::Rejected, std::move(message)}; }

// Whether the dispatch will run one of the five commands.
bool runsCommand(const Options& opts) {
  // -v outranks the commands: "-v -S" yields false here, so leftover words are then tolerated.
  return !opts.version &&
         (opts.generate || opts.restore || opts.changePassword || opts.sign || opts.verify);
}

}  // namespace

// An empty list gives "[]". Paths are not quoted, so one containing a space looks like two.
std::string filenames::String() const {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += values[i];
  }
  return out + "]";
}

std::string signatureFile(const Options& opts, const std::string& file) {
  // An empty -x value counts as no -x at all: "a.txt" then maps to "a.txt.quorvan".
  return opts.signaturePath.empty() ? file + std::string(kSignatureSuffix) : opts.signaturePath;
}

// Values cannot be attached to their option: "-mab" becomes "-m" "-a" "-b".
std::vector<std::string> splitArguments(std::span<const std::string> args) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    // Words this short are already single: "-", "-V" and "--" pass through unchanged.
    if (arg.size() < 3 || arg[0] != '-') {
      out.push_back(arg);
      continue;
    }
    // The cut after the second byte ignores characters: "-é" loses half of its é here.
    out.push_back(arg.substr(0, 2));
    std::size_t i = 2;
    while (i < arg.size()) {
      std::size_t n = utf8Length(std::string_view(arg).substr(i));
      if (n == 0) {
        out.push_back("-\xEF\xBF\xBD");  // U+FFFD for a byte that starts nothing valid
        i += 1;
      } else {
        // Built by append: g++ 12 at -O3 reports a false -Wrestrict on "-" + string.
        std::string part = "-";
        // Copies the whole character, so "-Vé" becomes "-V" "-é" and a later error message can
        // show the é intact.
        part.append(arg, i, n);
        out.push_back(std::move(part));
        i += n;
      }
    }
  }
  return out;
}

// Fields are written as the words are read, so after a rejection opts may hold part of the command
// line. A repeated text option keeps its last value, while -m accumulates.
ParseResult parseOptions(std::span<const std::string> args, Options& opts) {
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The first word that is no option ends the loop; an empty word and a lone "-" count as such.
    if (arg.size() < 2 || arg[0] != '-') break;
    // Tested before the lookup, which would refuse the name "-" as undefined. Stepping past it
    // leaves i at the first leftover word.
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "-=") return rejected("bad flag syntax: " + arg);
    std::string_view name = std::string_view(arg).substr(1);
    const OptionSpec* spec = findOption(name);
    if (spec == nullptr) {
      // Reached only because kOptions has no 'h' row. Words are read left to right, so an earlier
      // bad option is reported instead of the help.
      if (name == "h") return {ParseOutcome::Help, ""};
      return rejected("flag provided but not defined: -" + std::string(name));
    }
    if (spec->kind == Kind::Flag) {
      opts.*(spec->flag) = true;
      continue;
    }
    if (i + 1 == args.size()) return rejected("flag needs an argument: -" + std::string(name));
    // The next word is taken as it stands, even with a leading dash: "-m" "-V" stores "-V" as a
    // file and does not select verification.
    const std::string& value = args[++i];
    if (spec->kind == Kind::List) {
      opts.files.Set(value);
    } else {
      opts.*(spec->text) = value;
    }
    // Records the appearance apart from the value, so that -P "" can be told from no -P.
    if (spec->given != nullptr) opts.*(spec->given) = true;
  }
  // Here i is the first unread word: for "-S" "-m" "a" "b" the loop stops at index 3 and the
  // message names "b".
  if (i < args.size() && runsCommand(opts)) return rejected("unexpected argument: " + args[i]);
  return {};
}

// Written by hand and not derived from kOptions, so a new option has to be added in both places.
const char* const usageText =
    "Usage:\n"
    "    quorvane -G [-p <pubKey>] [-s <secKey>] [-W]\n"
    "    quorvane -R [-s <secKey>] [-p <pubKey>]\n"
    "    quorvane -C [-s <secKey>] [-W]\n"
    "    quorvane -S [-x <signature>] [-s <secKey>] [-c <comment>] [-t <comment>] -m <file>...\n"
    "    quorvane -V [-H] [-n] [-x <signature>] [-p <pubKey> | -P <pubKey> | -k <keys>] [-o] "
    "[-q | -Q ] -m <file>...\n"
    " \n"
    "Options:\n"
    "    -G               Generate a new public/secret key pair.       \n"
    "    -R               Re-create a public key file from a secret key.\n"
    "    -C               Change or remove the password of the secret key.\n"
    "    -S               Sign files with a secret key.\n"
    "    -V               Verify files with a public key.\n"
    "    -m <file>        The file to sign or verify.\n"
    "    -o               Combined with -V, output the file after verification.\n"
    "    -H               Combined with -V, require a signature over a pre-hashed file.\n"
    "    -n               Combined with -V, require the file name the signature names.\n"
    "    -p <pubKey>      Public key file (default: ./quorvane.pub)\n"
    "    -P <pubKey>      Public key as base64 string\n"
    "    -k <keys>        Trusted keys file: verify with the key the signature names.\n"
    "    -s <secKey>      Secret key file (default: $HOME/.quorvane/quorvane.key)\n"
    "    -W               Do not encrypt/decrypt the secret key with a password.\n"
    "    -x <signature>   Signature file (default: <file>.quorvan)\n"
    "    -c <comment>     Add a one-line untrusted comment.\n"
    "    -t <comment>     Add a one-line trusted comment.\n"
    "    -q               Quiet mode. Suppress output.\n"
    "    -Q               Pretty quiet mode. Combined with -V, only print the trusted comment.\n"
    "    -f               Combined with -G or -R, overwrite any existing public/secret key "
    "pair.\n"
    "    -v               Print version information.\n";

}  // namespace quorvane::cmd
