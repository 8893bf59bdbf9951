/*
 * Turns the raw argument list into positional words and an opts_t. Lookups go through one exact
 * search for the first match, so "--secs=5" is not seen as "--secs". Cli_ParseOpts asks for the
 * options in a fixed order and passes one error slot along, which keeps the first failure. The
 * number readers check the text themselves and give none for anything malformed; whether a
 * well-formed value makes sense is not decided here.
 */
#include "front/d_cli/args.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace dorv_lib::d_cli {

namespace {

// A new option that takes a value has to be added here, or its value would count as a positional
// word: without "--min" in the list, "--min 5" would leave a stray "5".
const char* const kValueOptions[] = {"--for", "--min", "--secs", "--lane", "--iters", "--threads"};

// Index of the first argument equal to `name`, or none.
std::optional<std::size_t> Find(const args_t& args, const std::string& name) {
  // The search doesn't skip option values: in "--lane --json" the second word is both the lane's
  // text and the JSON flag.
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == name) return i;
  return std::nullopt;
}

bool Has(const args_t& args, const char* word) { return Find(args, word).has_value(); }

void Record(std::optional<std::string>& error, const std::string& name) {
  if (!error) error = name + " takes a number";
}

// Whether a number of the checked shape digits[.digits][e[+-]digits] is below 1 in size: its
// first non-zero digit's place plus the exponent is negative. The exponent saturates, so any
// length of it is read.
bool BelowOne(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  const std::string_view digits = number.substr(0, e);
  // Without a point the number ends where its point would stand, so "250" gets point = 3.
  const std::size_t point = std::min(digits.find('.'), digits.size());
  const std::size_t first = digits.find_first_of("123456789");
  // All digits are zero, so the value is zero whatever the exponent.
  if (first == std::string_view::npos) return true;
  // The power of ten of the first non-zero digit: "250" gives 3 - 0 - 1 = 2, and "0.004" gives -(4
  // - 1) = -3. With an exponent, "0.004e5" comes to -3 + 5 = 2, which is not below 1.
  long long place = first < point ? (long long)(point - first) - 1 : -(long long)(first - point);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view rest = number.substr(e + 1);
    const bool down = !rest.empty() && rest.front() == '-';
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
    // Clamping at every digit keeps the product near 10^10 at most, so a long exponent can't
    // overflow.
    for (char c : rest) exponent = std::min(exponent * 10 + (c - '0'), 1000000000LL);
    if (down) exponent = -exponent;
  }
  return place + exponent < 0;
}

}  // namespace

// Only the word directly before counts, even if it is itself some option's value. Words with a
// single dash, such as "-h" or "-5", are positional unless they follow a value option.
bool Cli_IsPositional(const args_t& args, std::size_t i) {
  const std::string& word = args[i];
  if (word.size() >= 2 && word.compare(0, 2, "--") == 0) return false;
  if (i > 0)
    for (const char* opt : kValueOptions)
      if (args[i - 1] == opt) return false;
  return true;
}

std::vector<std::string> Cli_Positional(const args_t& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (Cli_IsPositional(args, i)) out.push_back(args[i]);
  return out;
}

std::optional<std::uint64_t> Cli_ReadUnsigned(const std::string& text, std::uint64_t max) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests value * 10 + digit against max without computing it, since that could wrap. With max =
    // 255 and value = 25, digit 5 passes (250 / 10 = 25) and digit 6 doesn't (249 / 10 = 24). It
    // needs max to be at least 9, or max - digit itself would wrap.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<float> Cli_ReadFloat(const std::string& text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    // The sign is taken off here and applied at the end, because from_chars doesn't accept a
    // leading "+".
    s.remove_prefix(1);
  }
  // Check the shape first: from_chars alone would also take "inf", "nan" and hex forms.
  std::size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass but "." alone
  // doesn't.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string body(s);
  // The added zero moves the point and the first digit alike, so BelowOne's result stays the same.
  if (body.front() == '.') body.insert(body.begin(), '0');
  float value = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // A tiny value rounds to zero; a huge one has no finite value and is refused. from_chars
    // leaves no value behind either way, so the text says which it is.
    if (!BelowOne(body)) return std::nullopt;
    value = 0.0f;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  // "-0" and a tiny negative value read as 0, never as a minus zero.
  return negative && value != 0.0f ? -value : value;
}

std::optional<std::uint64_t> Cli_OptNumber(const args_t& args, const std::string& name,
                                           std::optional<std::string>& error) {
  auto at = Find(args, name);
  if (!at) return std::nullopt;
  // An option standing last has no value, which is an error; an absent option gives none without
  // one. Callers tell the two apart by the error slot.
  if (*at + 1 >= args.size()) {
    Record(error, name);
    return std::nullopt;
  }
  auto value = Cli_ReadUnsigned(args[*at + 1], std::numeric_limits<std::uint64_t>::max());
  if (!value) Record(error, name);
  return value;
}

bool Cli_AsksHelp(const args_t& args) { return Has(args, "--help") || Has(args, "-h"); }

bool Cli_HasAll(const args_t& args) { return Has(args, "--all"); }
bool Cli_HasAb(const args_t& args) { return Has(args, "--ab"); }
bool Cli_HasJson(const args_t& args) { return Has(args, "--json"); }

std::optional<std::string> Cli_OptLane(const args_t& args) {
  auto at = Find(args, "--lane");
  // Unlike the number options, a missing lane text records no error.
  if (!at || *at + 1 >= args.size()) return std::nullopt;
  return args[*at + 1];
}

// The order of the calls decides which error is kept: "--secs x --for y" reports "--for", although
// "--secs" comes first on the command line.
opts_t Cli_ParseOpts(const args_t& args) {
  opts_t o;
  if (auto at = Find(args, "--for")) {
    std::optional<std::uint64_t> v;
    // Read with the 32-bit limit, so the cast below can't cut anything off: 4294967296 is refused.
    if (*at + 1 < args.size())
      v = Cli_ReadUnsigned(args[*at + 1], std::numeric_limits<std::uint32_t>::max());
    if (v)
      o.forSecs = static_cast<std::uint32_t>(*v);
    else
      Record(o.error, "--for");
  }
  if (auto at = Find(args, "--min")) {
    std::optional<float> v;
    // A bad or missing value leaves min at its default and records the error. A negative number is
    // accepted at this point.
    if (*at + 1 < args.size()) v = Cli_ReadFloat(args[*at + 1]);
    if (v)
      o.min = *v;
    else
      Record(o.error, "--min");
  }
  o.secs = Cli_OptNumber(args, "--secs", o.error);
  o.threads = Cli_OptNumber(args, "--threads", o.error);
  o.iters = Cli_OptNumber(args, "--iters", o.error);
  o.lane = Cli_OptLane(args);
  o.all = Cli_HasAll(args);
  o.ab = Cli_HasAb(args);
  o.json = Cli_HasJson(args);
  return o;
}

}  // namespace dorv_lib::d_cli
