/*
 * Checks how a command line becomes an Options value, as tables of cases run in a loop.
 * splitArguments first cuts clustered options into pieces of a dash and one character;
 * parseOptions then reads those pieces into an Options that already holds its defaults. The parser
 * tests run both steps, so a change in the splitter can fail them too. Accepted lines are compared
 * through describe, which renders an Options as one string, and rejected ones by outcome and exact
 * message. The last two tests pin how the file list is rendered and how the usage text is laid
 * out.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::cmd {
namespace {

using Args = std::vector<std::string>;

// The piece expected for a byte that is not valid UTF-8: a dash and then U+FFFD in its three-byte
// encoding.
const std::string kFFFD = "-\xEF\xBF\xBD";

// The first two bytes of a dash argument are cut off as they stand, and only the rest is decoded
// as UTF-8. So "-x\xC3\xA9" keeps its character whole, while "-\xC3\xA9" is cut through it and
// yields "-\xC3" and a replacement piece.
TEST(SplitArguments, Table) {
  struct Case {
    const char* what;
    Args in;
    Args out;
  };
  // Invalid input costs one replacement per byte, not one per broken sequence: in "-x\xE2\x82z"
  // both E2 and 82 are replaced, and z is still read as an option. The limits of each encoded
  // length sit beside the overlong, surrogate and too-high forms just outside them.
  const Case cases[] = {
      {"short and non-option arguments pass",
       {"", "-", "-V", "--", "file", "a-bc"},
       {"", "-", "-V", "--", "file", "a-bc"}},
      {"cluster", {"-Vm", "f"}, {"-V", "-m", "f"}},
      {"long cluster", {"-GRCSV"}, {"-G", "-R", "-C", "-S", "-V"}},
      {"attached value", {"-x=sig"}, {"-x", "-=", "-s", "-i", "-g"}},
      {"two dashes", {"--help"}, {"--", "-h", "-e", "-l", "-p"}},
      {"value starting with a dash", {"-x", "-ab"}, {"-x", "-a", "-b"}},
      {"two-byte character", {"-x\xC3\xA9"}, {"-x", "-\xC3\xA9"}},
      {"three-byte character", {"-x\xE2\x82\xAC"}, {"-x", "-\xE2\x82\xAC"}},
      {"four-byte character", {"-x\xF0\x9F\x98\x80"}, {"-x", "-\xF0\x9F\x98\x80"}},
      {"lowest and highest of each length",
       {"-x\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
       {"-x", "-\xC2\x80", "-\xDF\xBF", "-\xE0\xA0\x80", "-\xEF\xBF\xBF", "-\xF0\x90\x80\x80",
        "-\xF4\x8F\xBF\xBF"}},
      {"U+FFFD itself", {"-x\xEF\xBF\xBD"}, {"-x", kFFFD}},
      {"cut after two bytes splits a character", {"-\xC3\xA9"}, {"-\xC3", kFFFD}},
      {"stray continuation byte", {"-xa\x80z"}, {"-x", "-a", kFFFD, "-z"}},
      {"bytes that start nothing",
       {"-x\xFF\xFE\xC0\xC1\xF5"},
       {"-x", kFFFD, kFFFD, kFFFD, kFFFD, kFFFD}},
      {"overlong forms", {"-x\xC0\xAF\xE0\x80\xAF"}, {"-x", kFFFD, kFFFD, kFFFD, kFFFD, kFFFD}},
      {"overlong four bytes", {"-x\xF0\x8F\xBF\xBF"}, {"-x", kFFFD, kFFFD, kFFFD, kFFFD}},
      {"surrogate", {"-x\xED\xA0\x80"}, {"-x", kFFFD, kFFFD, kFFFD}},
      {"last before surrogates", {"-x\xED\x9F\xBF"}, {"-x", "-\xED\x9F\xBF"}},
      {"above U+10FFFF", {"-x\xF4\x90\x80\x80"}, {"-x", kFFFD, kFFFD, kFFFD, kFFFD}},
      {"truncated sequence resumes at the next byte", {"-x\xE2\x82z"}, {"-x", kFFFD, kFFFD, "-z"}},
      {"truncated at the end", {"-x\xF0\x9F\x98"}, {"-x", kFFFD, kFFFD, kFFFD}},
      {"continuation replaced by ASCII", {"-x\xC3V"}, {"-x", kFFFD, "-V"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitArguments(c.in), c.out) << c.what;
  }
}

// Every option value in one line, so that a wrong field shows up in the comparison.
std::string describe(const Options& o) {
  std::ostringstream s;
  // The number after # is needed because String() joins names with blanks: one file "a b" and two
  // files "a" and "b" both render as [a b], but count 1 and 2. The (given) marks likewise tell an
  // empty or default value from an option that was absent.
  s << (o.generate ? "G" : "") << (o.restore ? "R" : "") << (o.changePassword ? "C" : "")
    << (o.sign ? "S" : "") << (o.verify ? "V" : "") << (o.output ? "o" : "")
    << (o.requirePrehashed ? "H" : "") << (o.requireName ? "n" : "")
    << (o.withoutPassword ? "W" : "") << (o.prettyQuiet ? "Q" : "") << (o.quiet ? "q" : "")
    << (o.force ? "f" : "") << (o.version ? "v" : "") << " s=" << o.secretKeyPath
    << " p=" << o.publicKeyPath << (o.publicKeyPathGiven ? "(given)" : "")
    << " P=" << o.publicKeyText << (o.publicKeyGiven ? "(given)" : "") << " k=" << o.trustedKeysPath
    << (o.trustedKeysGiven ? "(given)" : "") << " m=" << o.files.String() << "#"
    << o.files.values.size() << " x=" << o.signaturePath << " t=" << o.trustedComment
    << " c=" << o.untrustedComment;
  return s.str();
}

Options defaults() {
  Options o;
  // A value that is not empty, so that the case passing an empty -s can show that the default is
  // really replaced.
  o.secretKeyPath = "/home/u/.quorvane/quorvane.key";
  return o;
}

// Each expect function edits a fresh set of defaults, so a field it does not mention must come out
// of the parser unchanged.
TEST(ParseOptions, AcceptedCommandLines) {
  struct Case {
    const char* what;
    Args args;
    std::function<void(Options&)> expect;
  };
  // Parsing ends at the first piece that is no option. In "-m a b -V -z" that is b, so -V is never
  // seen, no command is set, and neither b nor the unknown -z is an error.
  const Case cases[] = {
      {"nothing", {}, [](Options&) {}},
      {"every flag in one cluster",
       {"-GRCSVoHnWQqfv"},
       [](Options& o) {
         o.generate = o.restore = o.changePassword = o.sign = o.verify = true;
         o.output = o.requirePrehashed = o.withoutPassword = o.prettyQuiet = o.quiet = true;
         o.requireName = true;
         o.force = o.version = true;
       }},
      {"every text option to its field",
       {"-s", "sk", "-p", "pk", "-P", "RWQ", "-k", "keys", "-x", "sig", "-t", "tc", "-c", "uc"},
       [](Options& o) {
         o.secretKeyPath = "sk";
         o.publicKeyPath = "pk";
         o.publicKeyPathGiven = true;
         o.publicKeyText = "RWQ";
         o.publicKeyGiven = true;
         o.trustedKeysPath = "keys";
         o.trustedKeysGiven = true;
         o.signaturePath = "sig";
         o.trustedComment = "tc";
         o.untrustedComment = "uc";
       }},
      {"cluster ending in a value option",
       {"-Vm", "f"},
       [](Options& o) {
         o.verify = true;
         o.files.Set("f");
       }},
      {"-m twice keeps both in order",
       {"-m", "b", "-m", "a"},
       [](Options& o) {
         o.files.Set("b");
         o.files.Set("a");
       }},
      {"-x twice keeps the second",
       {"-x", "one", "-x", "two"},
       [](Options& o) { o.signaturePath = "two"; }},
      {"words left over without a command are ignored",
       {"-m", "a", "b", "-V", "-z"},
       [](Options& o) { o.files.Set("a"); }},
      {"words left over with -v are ignored",
       {"-S", "-v", "-m", "a", "b"},
       [](Options& o) {
         // With -S alone the leftover b would be rejected; -v lifts that check even though a
         // command is set.
         o.sign = o.version = true;
         o.files.Set("a");
       }},
      {"a trailing -- leaves nothing over", {"-S", "--"}, [](Options& o) { o.sign = true; }},
      {"a leading file name ends parsing at once", {"file", "-S", "-m", "x"}, [](Options&) {}},
      {"-- ends parsing", {"-q", "--", "-S"}, [](Options& o) { o.quiet = true; }},
      {"--help ends parsing at its --", {"--help"}, [](Options&) {}},
      {"a lone dash ends parsing", {"-", "-S"}, [](Options&) {}},
      {"values that look like options are taken",
       {"-c", "-S", "-t", "--", "-x", "-"},
       [](Options& o) {
         // An option that needs a value takes the next piece whatever it looks like, even "--",
         // which would otherwise end parsing.
         o.untrustedComment = "-S";
         o.trustedComment = "--";
         o.signaturePath = "-";
       }},
      {"a long value starting with a dash is cut apart",
       {"-x", "-Gq"},
       [](Options& o) {
         // The splitter knows nothing of values: "-Gq" becomes -G and -q before parsing, so -x
         // takes "-G" and -q is read as a flag.
         o.signaturePath = "-G";
         o.quiet = true;
       }},
      {"empty values replace defaults",
       {"-s", "", "-p", "", "-m", ""},
       [](Options& o) {
         o.secretKeyPath = "";
         o.publicKeyPath = "";
         o.publicKeyPathGiven = true;
         // An empty name still counts as a file, so the list holds one entry here, not none.
         o.files.Set("");
       }},
      {"-p given as its default is told apart from none",
       {"-p", "quorvane.pub"},
       [](Options& o) { o.publicKeyPathGiven = true; }},
      {"an empty -k is told apart from none",
       {"-k", ""},
       [](Options& o) { o.trustedKeysGiven = true; }},
      {"an empty -P is told apart from none",
       {"-P", ""},
       [](Options& o) { o.publicKeyGiven = true; }},
      {"values are kept byte for byte",
       {"-t", "a\tb \xFF"},
       [](Options& o) { o.trustedComment = "a\tb \xFF"; }},
  };
  for (const Case& c : cases) {
    Options got = defaults(), want = defaults();
    c.expect(want);
    ParseResult r = parseOptions(splitArguments(c.args), got);
    EXPECT_EQ(r.outcome, ParseOutcome::Ok) << c.what << ": " << r.message;
    EXPECT_EQ(describe(got), describe(want)) << c.what;
  }
}

// Pieces are judged from left to right and the first decisive one settles the outcome: "-S -z -h"
// is rejected for -z, while "-S -h -z" asks for help.
TEST(ParseOptions, RejectionsAndHelp) {
  struct Case {
    Args args;
    ParseOutcome outcome;
    std::string message;
  };
  // Messages name the piece after splitting, not the argument as typed. "-W=x" becomes -W, -= and
  // -x, and fails at -=. "-G-W" becomes -G, -- and -W: the -- ends parsing, which leaves -W as an
  // unexpected word for the command -G.
  const Case cases[] = {
      {{"-z"}, ParseOutcome::Rejected, "flag provided but not defined: -z"},
      {{"-G", "-z"}, ParseOutcome::Rejected, "flag provided but not defined: -z"},
      {{"-S", "-m"}, ParseOutcome::Rejected, "flag needs an argument: -m"},
      {{"-Sm"}, ParseOutcome::Rejected, "flag needs an argument: -m"},
      {{"-s"}, ParseOutcome::Rejected, "flag needs an argument: -s"},
      {{"-W=x"}, ParseOutcome::Rejected, "bad flag syntax: -="},
      {{"-x", "-abc"}, ParseOutcome::Rejected, "flag provided but not defined: -b"},
      {{"-\xC3\xA9"}, ParseOutcome::Rejected, "flag provided but not defined: -\xC3"},
      {{"-S", "-z", "-h"}, ParseOutcome::Rejected, "flag provided but not defined: -z"},
      // Words after the options, when a command would run: the first piece is named.
      {{"-S", "-m", "c1.tar", "c2.tar"}, ParseOutcome::Rejected, "unexpected argument: c2.tar"},
      {{"-V", "-m", "f", "f.sig", "-P", "RWQ"},
       ParseOutcome::Rejected,
       "unexpected argument: f.sig"},
      {{"-S", "--", "-m", "f"}, ParseOutcome::Rejected, "unexpected argument: -m"},
      {{"-G-W"}, ParseOutcome::Rejected, "unexpected argument: -W"},
      {{"-R", "-"}, ParseOutcome::Rejected, "unexpected argument: -"},
      {{"-C", ""}, ParseOutcome::Rejected, "unexpected argument: "},
      {{"-S", "-m", "a", "b", "-z"}, ParseOutcome::Rejected, "unexpected argument: b"},
      {{"-S", "-m", "a", "b", "-h"}, ParseOutcome::Rejected, "unexpected argument: b"},
      {{"-h"}, ParseOutcome::Help, ""},
      {{"-help"}, ParseOutcome::Help, ""},
      {{"-S", "-h", "-z"}, ParseOutcome::Help, ""},
  };
  for (const Case& c : cases) {
    Options o = defaults();
    ParseResult r = parseOptions(splitArguments(c.args), o);
    // front() needs a case to have at least one argument; an empty list would be undefined
    // behaviour here.
    EXPECT_EQ(r.outcome, c.outcome) << c.args.front();
    EXPECT_EQ(r.message, c.message) << c.args.front();
  }
}

TEST(Filenames, RendersAsBracketedList) {
  filenames f;
  EXPECT_EQ(f.String(), "[]");
  f.Set("a b");
  f.Set("c");
  // Names are not quoted, so two entries read like three.
  EXPECT_EQ(f.String(), "[a b c]");
}

TEST(UsageText, Shape) {
  const std::string text = usageText;
  // Pins the byte count of the whole text, trailing blanks included, so a change of wording that
  // alters the length must change this number too.
  EXPECT_EQ(text.size(), 1742u);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Asserted rather than expected, because the checks below index into lines and must not run on a
  // shorter list.
  ASSERT_EQ(lines.size(), 29u);
  // Needs a check of its own: getline gives the same lines whether or not the last one ends in a
  // newline.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(lines[6], " ");
  EXPECT_EQ(lines[8], "    -G               Generate a new public/secret key pair.       ");
  // Option lines: option and placeholder indented by four blanks, description in column 22.
  for (std::size_t i = 8; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 5), "    -") << lines[i];
    // Index 21 is column 22. Together with the blank required at index 20, this catches a
    // description that starts too late and an option or placeholder that runs into it.
    EXPECT_NE(lines[i][21], ' ') << lines[i];
    EXPECT_EQ(lines[i][20], ' ') << lines[i];
  }
}

}  // namespace
}  // namespace quorvane::cmd
