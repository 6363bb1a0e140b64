// The command line: option values, argument splitting and option parsing.
// Parsing returns its outcome; only main ends the process.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cmd {

// The list behind -m: every occurrence appends one path.
struct filenames {
  std::vector<std::string> values;
  void Set(std::string value) { values.push_back(std::move(value)); }
  std::string String() const;  // "[a b]"
};

// Every option of the program, set once at start-up and then only read.
struct Options {
  bool generate = false;                       // -G
  bool restore = false;                        // -R
  bool changePassword = false;                 // -C
  bool sign = false;                           // -S
  bool verify = false;                         // -V
  std::string secretKeyPath;                   // -s (default: HOME/.quorvane/quorvane.key)
  std::string publicKeyPath = "quorvane.pub";  // -p
  bool publicKeyPathGiven = false;             // -p appeared
  std::string publicKeyText;                   // -P
  bool publicKeyGiven = false;                 // -P appeared, even with an empty value
  std::string trustedKeysPath;                 // -k
  bool trustedKeysGiven = false;               // -k appeared, even with an empty value
  filenames files;                             // -m
  std::string signaturePath;                   // -x
  std::string trustedComment;                  // -t
  std::string untrustedComment;                // -c
  bool output = false;                         // -o
  bool requirePrehashed = false;               // -H
  bool requireName = false;                    // -n
  bool withoutPassword = false;                // -W
  bool prettyQuiet = false;                    // -Q
  bool quiet = false;                          // -q
  bool force = false;                          // -f
  bool version = false;                        // -v
};

// The path that stands for standard input (-m, and -x of -V) or standard
// output (-x of -S); a file of that name is reached as "./-".
inline constexpr std::string_view kStandardStream = "-";
inline bool isStandardStream(std::string_view path) { return path == kStandardStream; }

// What the name of a signature file adds to the name of the file it signs.
inline constexpr std::string_view kSignatureSuffix = ".quorvan";

// The signature file of file for -S and -V: the -x path, or file's name
// followed by kSignatureSuffix.
std::string signatureFile(const Options& opts, const std::string& file);

// Rewrites clustered arguments ("-Vm" into "-V" "-m"), blind to meaning.
std::vector<std::string> splitArguments(std::span<const std::string> args);

enum class ParseOutcome { Ok, Help, Rejected };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::Ok;
  std::string message;  // for Rejected: the line printed before the usage text
};

// Parses split arguments into opts. Words left over after the options are
// refused ("unexpected argument: WORD") when a command is to run: a second
// file name after -m would otherwise go unsigned, and options after it
// unread. With -v or without a command they are ignored.
ParseResult parseOptions(std::span<const std::string> args, Options& opts);

// The fixed usage text.
extern const char* const usageText;

}  // namespace quorvane::cmd
