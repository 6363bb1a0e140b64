/*
 * Reads a text list of public keys, one to a line with optional limits, and checks signatures
 * against it. Parse cuts the text into lines and words, has a LineParser turn them into keys, and
 * builds byId_, the sorted index from key ID to place in keys_ that Find searches. The Verify
 * functions share one path: KeyFor picks the key and refuses an unknown or revoked one, the
 * overload for a single key checks the signature, and vouched then holds the comment's date
 * against the key's limits. Times are seconds since 1970 in UTC.
 */
#include "quorvane/trusted_keys.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "nothrow.hpp"
#include "quorvane/hex.hpp"
#include "read.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kLibraryPrefix = "quorvane: ";
// Unix time counts no leap seconds, so days all have this length.
constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is taken to begin in March, which puts the leap day at its very end; January and
  // February therefore belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years, or 146097 days, after which the calendar repeats. The 399 makes the
  // division round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: 1 March gives (0 + 2) / 5 + 1 - 1 = 0, and 1 January
  // gives (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 1 March of year 0 to 1 January 1970. For 2000-03-01 the era
  // is 5 and doe is 0: 5 * 146097 - 719468 = 11017.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of daysFromCivil, by the same March-based years and eras.
constexpr Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take out the leap days passed so far, so that 365 divides evenly into years. The
  // last day of an era, doe 146096, gives (146096 - 100 + 4 - 1) / 365 = 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the calendar year they were moved out of. Day 11016 has era 4,
  // yoe 399 and month 2, so the year is 399 + 1600 + 1 = 2000.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Checked while compiling: the epoch itself, and both sides of the leap day of 2000, where a wrong
// rounding would show first.
static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(2000, 3, 1) == 11017);
static_assert(civilFromDays(11016).month == 2 && civilFromDays(11016).day == 29);

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; ParseUtcTime checks that before it calls.
unsigned daysIn(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// The number written by exactly width digits at text[at], or -1.
int digitsAt(std::string_view text, std::size_t at, std::size_t width) {
  // Text that is too short is answered like a wrong character, so callers need no length check of
  // their own before asking.
  if (at + width > text.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// A byte that a name may hold, and that an error may show as it is.
bool printable(char c) { return c > ' ' && c < 0x7F; }

// A piece of the file as an error shows it: bytes that are not printable
// as \xNN, and no more than a line's worth of it.
std::string shown(std::string_view text) {
  constexpr std::size_t kMost = 64;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kMost; ++i) {
    const char c = text[i];
    if (printable(c) || c == ' ') {
      out += c;
    } else {
      // Room for the backslash, the x, two hex digits and the closing zero.
      char hex[5];
      (void)std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  if (text.size() > kMost) out += "...";
  return out + "\"";
}

// UnmarshalText's message may start with the prefix that fault puts in front; without this it
// would stand there twice.
std::string_view withoutLibraryPrefix(std::string_view text) {
  if (text.starts_with(kLibraryPrefix)) text.remove_prefix(kLibraryPrefix.size());
  return text;
}

// How a key is named in the errors about it.
std::string keyLabel(const TrustedKey& key) {
  return "key " + key.Name + " (ID " + UpperHex(key.Key.ID()) + ")";
}

// The blank-separated words of a line.
std::vector<std::string_view> wordsOf(std::string_view line) {
  // The words are views into the line, so they last only as long as its text. Runs of blanks give
  // no empty words, and a blank line gives an empty list.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

class LineParser {
 public:
  // The source is kept as a view and must outlive the parser; Parse makes a new parser for each
  // entry.
  LineParser(std::string_view source, std::size_t line) : source_(source), line_(line) {}

  Error fault(std::string_view what) const {
    return Error(ErrorKind::MalformedInput, std::string(kLibraryPrefix) + std::string(source_) +
                                                ":" + std::to_string(line_) + ": " +
                                                std::string(what));
  }

  Result<TrustedKey> parse(const std::vector<std::string_view>& words) const {
    TrustedKey key;
    key.Line = line_;
    // Needs at least one word, which Parse ensures by skipping blank lines first.
    const std::string_view name = words[0];
    if (!std::all_of(name.begin(), name.end(), printable)) {
      return fault("the name " + shown(name) + " holds a character that is not printable ASCII");
    }
    key.Name = std::string(name);
    if (words.size() < 2) return fault("the name " + shown(name) + " has no public key after it");
    if (Status st = key.Key.UnmarshalText(words[1]); !st) {
      // No memory to decode in is no fault of the line's.
      if (st.error().code() != 0) return st.error();
      return fault(withoutLibraryPrefix(st.error().text()));
    }
    // Options may come in any order after the key; the first bad one ends the line's parsing.
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (Status st = option(words[i], key); !st) return st.error();
    }
    return key;
  }

 private:
  Status option(std::string_view word, TrustedKey& key) const {
    if (word == "revoked") {
      if (key.Revoked) return fault("revoked is given twice");
      key.Revoked = true;
      return {};
    }
    const std::size_t eq = word.find('=');
    // Without a "=" eq is npos and name is the whole word. The tests on eq below then keep a bare
    // "valid-after" from passing as a limit; it is reported as an unknown option.
    const std::string_view name = word.substr(0, eq);
    std::optional<std::int64_t>* limit = nullptr;
    if (eq != std::string_view::npos && name == "valid-after") limit = &key.ValidAfter;
    if (eq != std::string_view::npos && name == "valid-before") limit = &key.ValidBefore;
    if (limit == nullptr) {
      return fault("unknown option " + shown(word) +
                   " (known: revoked, valid-after=DATE, valid-before=DATE)");
    }
    // Asked before the assignment below, which would otherwise let a later date silently replace
    // the first.
    if (limit->has_value()) return fault(std::string(name) + " is given twice");
    *limit = ParseUtcTime(word.substr(eq + 1));
    if (!limit->has_value()) {
      return fault("bad date in " + shown(word) +
                   ": a date is YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, in UTC");
    }
    return {};
  }

  std::string_view source_;
  std::size_t line_;
};

Result<TrustedVerified> vouched(const TrustedKey& key, Result<Verified> verified) {
  // A failed signature is reported before any date is looked at; the comment is used only once
  // verification has succeeded.
  if (!verified) return verified.error();
  if (Status st = key.Admits(verified->TrustedComment); !st) return st.error();
  TrustedVerified out;
  out.Algorithm = verified->Algorithm;
  // The timestamp must be read before the next line moves the comment out of verified.
  out.Timestamp = TrustedCommentTimestamp(verified->TrustedComment);
  out.TrustedComment = std::move(verified->TrustedComment);
  out.Key = key;
  return out;
}

}  // namespace

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
  // Only the two full forms have these lengths. The check also makes the fixed positions read
  // below, up to text[19] in the long form, lie within the text.
  if (text.size() != 10 && text.size() != 20) return std::nullopt;
  const int year = digitsAt(text, 0, 4);
  const int month = digitsAt(text, 5, 2);
  const int day = digitsAt(text, 8, 2);
  // digitsAt's -1 falls under the lower bounds here, so malformed digits are refused together with
  // year, month or day 0.
  if (year < 1 || month < 1 || month > 12 || day < 1 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  // 2023-02-29 stops here, while 2024-02-29 goes on.
  if (static_cast<unsigned>(day) > daysIn(year, static_cast<unsigned>(month))) return std::nullopt;
  std::int64_t seconds =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
      kSecondsPerDay;
  if (text.size() == 20) {
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
      return std::nullopt;
    }
    // A leap second written as :60 is refused, since Unix time has no number for it.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
      return std::nullopt;
    }
    seconds += hour * 3600 + minute * 60 + second;
  }
  return seconds;
}

// Gives the long form that ParseUtcTime reads.
std::string FormatUtcTime(std::int64_t unixSeconds) {
  // Floor division: a time before 1970 belongs to the day before.
  std::int64_t days = unixSeconds / kSecondsPerDay;
  std::int64_t rest = unixSeconds % kSecondsPerDay;
  // Division in C++ rounds toward zero. For -1 it leaves day 0 and rest -1, which becomes day -1
  // and rest 86399: 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const Civil c = civilFromDays(days);
  char out[48];
  (void)std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                      static_cast<long long>(c.year), c.month, c.day,
                      static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                      static_cast<long long>(rest % 60));
  return out;
}

// Reads the number only at the very start of the comment, and gives nothing if it is absent,
// malformed or too large.
std::optional<std::int64_t> TrustedCommentTimestamp(std::string_view comment) {
  constexpr std::string_view kPrefix = "timestamp:";
  if (!comment.starts_with(kPrefix)) return std::nullopt;
  std::size_t i = kPrefix.size();
  std::int64_t v = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (; i < comment.size() && comment[i] >= '0' && comment[i] <= '9'; ++i) {
    const int digit = comment[i] - '0';
    // Tests before multiplying, as signed overflow is undefined. With v at 922337203685477580 a
    // next digit 7 still fits and gives the maximum, while 8 is refused.
    if (v > (kMax - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  if (i == kPrefix.size()) return std::nullopt;
  // The digits must run to a tab or to the end, so "timestamp:12x" is no timestamp rather than 12.
  if (i < comment.size() && comment[i] != '\t') return std::nullopt;
  return v;
}

std::optional<std::string> TrustedCommentFilename(std::string_view comment) {
  constexpr std::string_view kField = "\tfilename:";
  if (!TrustedCommentTimestamp(comment)) return std::nullopt;
  // The file name counts only as the field right after the timestamp; the first tab has to open
  // it. The name is then the rest of the comment.
  const std::size_t tab = comment.find('\t');
  if (tab == std::string_view::npos || comment.substr(tab, kField.size()) != kField) {
    return std::nullopt;
  }
  return std::string(comment.substr(tab + kField.size()));
}

Status TrustedKey::Admits(std::string_view trustedComment) const {
  return nothrow([&]() -> Status {
    // Revocation comes first, so no date can bring a revoked key back. KeyFor asks the same before
    // verifying; this covers callers that come to Admits directly.
    if (Revoked)
      return Error(ErrorKind::RevokedKey, "quorvane: " + keyLabel(*this) + " is revoked");
    // Without limits a comment with no timestamp is admitted too; with them it is refused, as
    // nothing shows when the signature was made.
    if (!Dated()) return {};
    const std::optional<std::int64_t> when = TrustedCommentTimestamp(trustedComment);
    if (!when) {
      return Error(ErrorKind::OutsideValidity,
                   "quorvane: " + keyLabel(*this) +
                       " vouches only for dated signatures; this trusted comment carries no "
                       "timestamp");
    }
    const std::string dated = "; this one is dated " + FormatUtcTime(*when);
    if (ValidAfter && *when < *ValidAfter) {
      return Error(ErrorKind::OutsideValidity, "quorvane: " + keyLabel(*this) +
                                                   " vouches only for signatures dated from " +
                                                   FormatUtcTime(*ValidAfter) + " on" + dated);
    }
    // The range includes its start and excludes its end. With valid-before=2024-01-01 a signature
    // of 2023-12-31T23:59:59Z passes and one dated a second later does not.
    if (ValidBefore && *when >= *ValidBefore) {
      return Error(ErrorKind::OutsideValidity, "quorvane: " + keyLabel(*this) +
                                                   " vouches only for signatures dated before " +
                                                   FormatUtcTime(*ValidBefore) + dated);
    }
    return {};
  });
}

// All or nothing: the first faulty line ends the parse with its error, and no partial set is
// returned.
Result<TrustedKeySet> TrustedKeySet::Parse(std::string_view text, std::string_view source) {
  return nothrow([&]() -> Result<TrustedKeySet> {
    TrustedKeySet set;
    set.source_ = std::string(source);
    std::unordered_map<std::uint64_t, std::size_t> seen;  // key ID to index in keys_
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      // Steps over the newline. At the end of the text this goes past size() and ends the loop, so
      // a final newline adds no empty line.
      start = end + 1;
      // Counted before blank and comment lines are skipped, so errors name the line an editor
      // shows.
      ++lineNumber;
      if (line.ends_with('\r')) line.remove_suffix(1);
      const std::vector<std::string_view> words = wordsOf(line);
      if (words.empty() || words[0].starts_with('#')) continue;

      const LineParser parser(source, lineNumber);
      Result<TrustedKey> key = parser.parse(words);
      if (!key) return key.error();
      // One ID, one key: which of two lines would decide is nobody's guess.
      const auto [at, added] = seen.emplace(key->Key.ID(), set.keys_.size());
      if (!added) {
        const TrustedKey& earlier = set.keys_[at->second];
        return parser.fault("key ID " + UpperHex(key->Key.ID()) + " is also on line " +
                            std::to_string(earlier.Line) +
                            (earlier.Key == key->Key ? "" : ", with a different key"));
      }
      // The key lands at the index noted in seen above, because keys_ has not grown in between.
      set.keys_.push_back(std::move(key).value());
    }
    // Sorting is what Find's binary search relies on. IDs are unique by now, so the index in each
    // pair never decides the order.
    set.byId_.assign(seen.begin(), seen.end());
    std::sort(set.byId_.begin(), set.byId_.end());
    return set;
  });
}

// The pointer leads into keys_ and holds only while the set lives unchanged; an unknown ID gives
// nullptr.
const TrustedKey* TrustedKeySet::Find(std::uint64_t keyId) const noexcept {
  const auto at = std::lower_bound(byId_.begin(), byId_.end(), keyId,
                                   [](const std::pair<std::uint64_t, std::size_t>& e,
                                      std::uint64_t id) { return e.first < id; });
  if (at == byId_.end() || at->first != keyId) return nullptr;
  return &keys_[at->second];
}

Result<const TrustedKey*> TrustedKeySet::KeyFor(const Signature& signature) const {
  return nothrow([&]() -> Result<const TrustedKey*> {
    const TrustedKey* key = Find(signature.KeyID);
    if (key == nullptr) {
      return Error(ErrorKind::UnknownKey,
                   "quorvane: no key in " + source_ + " has key ID " + UpperHex(signature.KeyID));
    }
    if (key->Revoked) {
      return Error(ErrorKind::RevokedKey, "quorvane: " + keyLabel(*key) + " is revoked");
    }
    return key;
  });
}

Result<TrustedKeySet> TrustedKeysFromFile(const std::string& path) {
  return nothrow([&]() -> Result<TrustedKeySet> {
    Result<std::string> text = readWholeFile(path);
    if (!text) return text.error();
    // The path doubles as the source name, so a fault on the third line reads "quorvane: PATH:3:
    // ...".
    return TrustedKeySet::Parse(*text, path);
  });
}

Result<TrustedVerified> VerifySignature(const TrustedKeySet& keys,
                                        std::span<const std::uint8_t> message,
                                        const Signature& signature, Accept accept) {
  return nothrow([&]() -> Result<TrustedVerified> {
    // Asked first, so that an unknown or revoked key is refused before any verification work. The
    // pointer stays good because keys outlives the call.
    Result<const TrustedKey*> key = keys.KeyFor(signature);
    if (!key) return key.error();
    return vouched(**key, VerifySignature((*key)->Key, message, signature, accept));
  });
}

Result<TrustedVerified> VerifyStream(const TrustedKeySet& keys, Stream& message,
                                     const Signature& signature, Accept accept) {
  return nothrow([&]() -> Result<TrustedVerified> {
    // An unknown or revoked key returns here with nothing yet read from the stream.
    Result<const TrustedKey*> key = keys.KeyFor(signature);
    if (!key) return key.error();
    return vouched(**key, VerifyStream((*key)->Key, message, signature, accept));
  });
}

Result<TrustedVerified> VerifyFile(const TrustedKeySet& keys, const std::string& path,
                                   const Signature& signature, Accept accept) {
  return nothrow([&]() -> Result<TrustedVerified> {
    Result<const TrustedKey*> key = keys.KeyFor(signature);
    if (!key) return key.error();
    return vouched(**key, VerifyFile((*key)->Key, path, signature, accept));
  });
}

}  // namespace quorvane
