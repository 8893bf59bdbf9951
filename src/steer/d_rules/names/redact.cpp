// Secrets on command lines: option and variable names that name a secret, values after a lead
// such as "Authorization:", well-known token prefixes and credentials in addresses.
#include "steer/d_rules/names/redact.h"

#include <algorithm>
#include <array>

#include "steer/d_rules/names/names.h"
#include "steer/d_rules/names/redact_shared.h"
#include "steer/d_rules/names/utf8.h"

namespace dorv_lib::d_rules {

namespace {

using redact::IsQuote;
using redact::IsSeparator;
using redact::kMask;

// string_view's find_first_of searches the set once per character of the text; these short sets
// are cheaper to compare inline, which matters on every piece of every command line.
size_t FindFirstOf(std::string_view s, std::string_view set, size_t from = 0) {
  for (size_t i = from; i < s.size(); ++i) {
    for (char c : set) {
      if (s[i] == c) return i;
    }
  }
  return std::string_view::npos;
}

size_t FindLastOf(std::string_view s, std::string_view set) {
  for (size_t i = s.size(); i > 0; --i) {
    for (char c : set) {
      if (s[i - 1] == c) return i - 1;
    }
  }
  return std::string_view::npos;
}

// A list of lower-case words to look for inside names. Redaction runs on every piece of hundreds
// of command lines a second: one pass over the name, comparing at each place only when a word
// may begin with the letter there, costs less than a search per word.
template <size_t N>
struct wordList_t {
  std::array<std::string_view, N> words;
  std::array<bool, 128> first{};
  constexpr explicit wordList_t(const std::array<std::string_view, N>& list) : words(list) {
    for (std::string_view w : list) first[size_t(w[0])] = true;
  }
  // Whether `text` holds one of the words, ASCII case ignored.
  bool In(std::string_view text) const {
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = utf8::AsciiLower(text[i]);
      if (c < 0 || !first[size_t(c)]) continue;
      for (std::string_view w : words) {
        if (w[0] == c && utf8::AsciiStartsWith(text.substr(i), w)) return true;
      }
    }
    return false;
  }
};

// Names that hold these count tokens, not secrets: max-tokens, --tokenizer.
constexpr wordList_t<2> kTokenCounts({"tokens", "tokeniz"});
// Ru_SecretWords, and the words that make an option name a secret wherever they stand in it:
// a bearer token (curl --oauth2-bearer), a passphrase, a session id.
constexpr wordList_t<Ru_SecretWords.size() + 5> kSecretWordList = [] {
  std::array<std::string_view, Ru_SecretWords.size() + 5> all{};
  std::copy(Ru_SecretWords.begin(), Ru_SecretWords.end(), all.begin());
  const std::array<std::string_view, 5> more = {"bearer", "passphrase", "session_id", "session-id",
                                                "sessionid"};
  std::copy(more.begin(), more.end(), all.begin() + Ru_SecretWords.size());
  return wordList_t<all.size()>(all);
}();

// The quote run at the start of a piece: quotes, and quotes escaped with a backslash, so that
// the `'\''` a shell wrapper writes for a quote inside `eval '...'` counts as quotes too.
size_t QuoteRunEnd(std::string_view piece) {
  size_t i = 0;
  while (i < piece.size()) {
    if (IsQuote(piece[i])) {
      ++i;
    } else if (piece[i] == '\\' && i + 1 < piece.size() && IsQuote(piece[i + 1])) {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

// The same run at the end of a piece, not reaching before `from`.
size_t QuoteRunStart(std::string_view piece, size_t from) {
  size_t i = piece.size();
  while (i > from) {
    if (!IsQuote(piece[i - 1])) break;
    const bool escaped = i - 1 > from && piece[i - 2] == '\\';
    i -= escaped ? 2 : 1;
  }
  return i;
}

// A file or folder rather than a value: "src/", "./x", "~/x", "." (not an address).
bool LooksLikePath(std::string_view core) {
  if (core.find("://") != std::string_view::npos) return false;
  return core.find('/') != std::string_view::npos || core.starts_with('.') || core.starts_with('~');
}

// "Cookie: a=1; b=2": a value ending in ";" goes on in the next piece, which is secret too.
bool ContinuesValue(std::string_view core) { return core.ends_with(';'); }

bool IsSchemeWord(std::string_view core) {
  for (std::string_view scheme : Ru_SchemeWords) {
    if (utf8::AsciiEquals(core, scheme)) return true;
  }
  return false;
}

bool IsTokenChar(char c) { return utf8::IsAsciiAlnum(c) || c == '_' || c == '-' || c == '.'; }

// A cloud access-key id in its own shape: AKIA or ASIA and 16 capitals or digits, so that words
// such as "asia-northeast1-a" are not taken for one.
bool IsAccessKeyId(std::string_view core) {
  if (core.size() != 20 || !(core.starts_with("AKIA") || core.starts_with("ASIA"))) return false;
  for (char c : core.substr(4)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Lower-case words joined by "-", "_" or ".": a package or file name (sk-video-tools), which a
// token's random tail, with its digits or capitals, never is.
bool LooksLikeWords(std::string_view rest) {
  bool joined = false;
  for (char c : rest) {
    if (c == '-' || c == '_' || c == '.') {
      joined = true;
    } else if (c < 'a' || c > 'z') {
      return false;
    }
  }
  return joined;
}

// Runs of token characters split at ".", each at least `least` long: count them, or -1 when a
// run is shorter or another character stands in `text`.
int DotRuns(std::string_view text, size_t least) {
  int runs = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.') {
      if (!utf8::IsAsciiAlnum(text[i]) && text[i] != '_' && text[i] != '-') return -1;
      continue;
    }
    if (i - start < least) return -1;
    ++runs;
    start = i + 1;
  }
  return runs;
}

// Tokens known by their shape rather than a long prefix: a mail service's API key
// (SG.<id>.<secret>) and a secrets vault's older service token (s. and 24 letters and digits).
bool IsShapedToken(std::string_view core) {
  if (core.starts_with("SG.")) return DotRuns(core.substr(3), 16) == 2;
  if (core.size() == 26 && core.starts_with("s.") && DotRuns(core.substr(2), 24) == 1) {
    return std::any_of(core.begin() + 2, core.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
  }
  return false;
}

// A bare access token: long, no path or assignment, a known prefix and enough letters and digits.
bool IsBareToken(std::string_view core) {
  if (core.size() < 16 || FindFirstOf(core, "/=\\") != std::string_view::npos) return false;
  if (IsShapedToken(core)) return true;
  bool lead = false;
  for (std::string_view prefix : Ru_TokenLeads) {
    if (utf8::AsciiStartsWith(core, prefix)) {
      lead = prefix == "akia" || prefix == "asia" ? IsAccessKeyId(core)
                                                  : !LooksLikeWords(core.substr(prefix.size()));
      break;
    }
  }
  if (!lead) return false;
  size_t alnum = 0;
  for (char c : core) {
    if (utf8::IsAsciiAlnum(c) && ++alnum >= 12) return true;
  }
  return false;
}

// Well-known tokens inside a piece, wherever they stand: after "=", ":", a quote, a comma or a
// bracket (data:ghp_..., {"k":"eyJ..."}). A run of token characters that follows "/" is part of
// a path and stays.
bool RedactEmbeddedTokens(std::string_view core, std::string& out) {
  if (core.size() < 16) return false;  // no token is shorter
  std::string result;
  size_t copied = 0;
  for (size_t i = 0; i < core.size();) {
    size_t end = i;
    while (end < core.size() && IsTokenChar(core[end])) ++end;
    if (end == i) {
      ++i;
      continue;
    }
    const bool inPath = i > 0 && (core[i - 1] == '/' || core[i - 1] == '\\');
    if (!inPath && IsBareToken(core.substr(i, end - i))) {
      result.append(core.substr(copied, i - copied)).append(kMask);
      copied = end;
    }
    i = end;
  }
  if (copied == 0) return false;
  out.append(result).append(core.substr(copied));
  return true;
}

// NAME=value where NAME names a secret: keep the name, and the quotes the value opens with,
// mask the value.
bool RedactAssignment(std::string_view core, std::string& out) {
  const size_t eq = core.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 >= core.size()) return false;
  const std::string_view name = core.substr(0, eq);
  if (FindFirstOf(name, "/:\\") != std::string_view::npos) return false;
  // A well-known token is a secret whatever the name it is given to.
  if (!Ru_IsSecretName(name) && !IsBareToken(core.substr(eq + 1))) return false;
  size_t v = eq + 1;
  while (v + 1 < core.size() && IsQuote(core[v])) ++v;
  out.append(core.substr(0, v)).append(kMask);
  return true;
}

// name=value pairs joined by "&" (a form body: user=me&password=...), and a value that is
// itself an assignment (--from-literal=password=...). A name is judged by its last part after
// "/" or ":", as npm's //registry.example/:_authToken=... writes it. The value of the first
// secret name in a pair goes, up to the next "&".
bool RedactPairs(std::string_view core, std::string& out) {
  std::string result;
  bool changed = false;
  size_t start = 0;
  while (true) {
    size_t end = core.find('&', start);
    if (end == std::string_view::npos) end = core.size();
    const std::string_view pair = core.substr(start, end - start);
    size_t from = 0;
    size_t masked = std::string_view::npos;
    for (size_t eq = pair.find('='); eq != std::string_view::npos; eq = pair.find('=', from)) {
      std::string_view name = pair.substr(from, eq - from);
      if (const size_t cut = FindLastOf(name, "/:"); cut != std::string_view::npos) {
        name.remove_prefix(cut + 1);
      }
      if (eq + 1 < pair.size() && Ru_IsSecretName(name)) {
        masked = eq + 1;
        break;
      }
      from = eq + 1;
    }
    if (masked == std::string_view::npos) {
      result.append(pair);
    } else {
      result.append(pair.substr(0, masked)).append(kMask);
      changed = true;
    }
    if (end >= core.size()) break;
    result.push_back('&');
    start = end + 1;
  }
  if (changed) out.append(result);
  return changed;
}

// Options whose value may be "user:password": curl's -u/--user and -U/--proxy-user (also wget's
// --user and --proxy-user), httpie's --auth. Taken for any program: the redactor cannot tell
// which program a piece belongs to (shell strings, wrappers, scripts around curl), and masking a
// "uid:gid" by mistake costs less than showing a password.
bool IsUserOption(std::string_view core) {
  if (core.size() < 2 || core[0] != '-') return false;
  return core == "-u" || core == "-U" || utf8::AsciiEquals(core, "--user") ||
         utf8::AsciiEquals(core, "--proxy-user") || utf8::AsciiEquals(core, "--auth");
}

// "user:password" shows as "user:***"; a user name that is itself a token goes too, and so does
// one with an empty password ("KEY:"), the way services take an API key as the user. A value
// with no ":" (ps -u root) is left to the other rules.
bool RedactUserValue(std::string_view value, std::string& out) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view user = value.substr(0, colon);
  if (IsBareToken(user) || colon + 1 == value.size()) {
    out.append(kMask);
  } else {
    out.append(user).append(":").append(kMask);
  }
  return true;
}

// The same value joined to its option: --user=me:pw, --proxy-user=me:pw, -ume:pw, -Ume:pw.
bool RedactUserOption(std::string_view core, std::string& out) {
  if (core.starts_with("--")) {
    const size_t eq = core.find('=');
    if (eq == std::string_view::npos || !IsUserOption(core.substr(0, eq))) return false;
    std::string value;
    if (!RedactUserValue(core.substr(eq + 1), value)) return false;
    out.append(core.substr(0, eq + 1)).append(value);
    return true;
  }
  if (core.size() <= 2 || core[0] != '-' || (core[1] != 'u' && core[1] != 'U')) return false;
  std::string value;
  if (!RedactUserValue(core.substr(2), value)) return false;
  out.append(core.substr(0, 2)).append(value);
  return true;
}

// A header name of words joined by "-" that names a secret: Private-Token, X-Auth-Token,
// Api-Key. A name without "-" is left out, so that key:value texts are not taken for headers.
bool IsSecretHeader(std::string_view name) {
  if (name.find('-') == std::string_view::npos || name.starts_with('-')) return false;
  for (char c : name) {
    if (!utf8::IsAsciiAlnum(c) && c != '-') return false;
  }
  return Ru_IsSecretName(name);
}

// Where a header lead ("Authorization:", "Cookie:", ...) ends when the piece starts with one, also
// with its value joined to the colon ("Authorization:Bearer", "X-Api-Key:abc") or behind an
// option: a leading -H ("-HCookie:"), or the first "=" (--header=..., git's
// http.extraHeader=...), with any quotes in between. npos when there is none.
size_t HeaderLeadEnd(std::string_view core) {
  // Every lead ends in a colon; most pieces hold none, and are done with one search.
  if (core.find(':') == std::string_view::npos) return std::string_view::npos;
  size_t starts[3] = {0, std::string_view::npos, std::string_view::npos};
  if (core.starts_with("-H")) starts[1] = 2;
  if (const size_t eq = core.find('='); eq != std::string_view::npos) starts[2] = eq + 1;
  for (size_t p : starts) {
    if (p == std::string_view::npos) continue;
    while (p < core.size() && IsQuote(core[p])) ++p;
    const std::string_view rest = core.substr(p);
    for (std::string_view lead : Ru_ValueLeads) {
      if (lead.ends_with(':') && utf8::AsciiStartsWith(rest, lead)) return p + lead.size();
    }
    if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
      if (IsSecretHeader(rest.substr(0, colon))) return p + colon + 1;
    }
  }
  return std::string_view::npos;
}

// A signed address's signature (X-Amz-Signature, X-Goog-Signature, Signature, sig): whoever
// holds it may use the address.
bool IsSignatureName(std::string_view name) {
  return utf8::AsciiEquals(name, "sig") ||
         (name.size() >= 9 && utf8::AsciiEquals(name.substr(name.size() - 9), "signature"));
}

// A chat bot's token in a path: bot<digits>:<secret>, which stays as bot<digits>:***.
bool IsBotToken(std::string_view segment) {
  if (!segment.starts_with("bot")) return false;
  size_t i = 3;
  while (i < segment.size() && segment[i] >= '0' && segment[i] <= '9') ++i;
  return i >= 8 && i < segment.size() && segment[i] == ':' &&
         DotRuns(segment.substr(i + 1), 30) == 1;
}

// The path of an address with a secret in it: a webhook's (everything after "webhooks",
// "webhook" or "hooks", or after the first component on a hooks.* or *webhook* host) or a chat
// bot's token. `path` starts at the "/" after the host.
bool RedactPath(std::string_view host, std::string_view path, std::string& out) {
  bool secret = host.starts_with("hooks.") || host.find("webhook") != std::string_view::npos;
  bool changed = false;
  bool first = true;
  size_t i = 0;
  while (i < path.size()) {
    out.push_back(path[i]);  // the "/"
    size_t end = path.find('/', i + 1);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(i + 1, end - i - 1);
    if (IsBotToken(segment)) {
      out.append(segment.substr(0, segment.find(':') + 1)).append(kMask);
      changed = true;
    } else if (secret && !first && !segment.empty()) {
      out.append(kMask);
      changed = true;
    } else {
      out.append(segment);
    }
    secret = secret || segment == "webhooks" || segment == "webhook" || segment == "hooks";
    first = false;
    i = end;
  }
  return changed;
}

// Masks the values of the query and fragment parameters whose names name a secret
// (?access_token=..., #access_token=... as a sign-in redirect carries it).
bool RedactQuery(std::string_view rest, std::string& out) {
  constexpr std::string_view kSeparators = "?&#";
  const size_t q = FindFirstOf(rest, "?#");
  if (q == std::string_view::npos) {
    out.append(rest);
    return false;
  }
  bool changed = false;
  out.append(rest.substr(0, q + 1));
  size_t i = q + 1;
  while (true) {
    size_t end = FindFirstOf(rest, kSeparators, i);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view param = rest.substr(i, end - i);
    const size_t eq = param.find('=');
    if (eq != std::string_view::npos && eq > 0 && eq + 1 < param.size() &&
        (Ru_IsSecretName(param.substr(0, eq)) || IsSignatureName(param.substr(0, eq)))) {
      out.append(param.substr(0, eq + 1)).append(kMask);
      changed = true;
    } else {
      out.append(param);
    }
    if (end >= rest.size()) return changed;
    out.push_back(rest[end]);
    i = end + 1;
  }
}

// scheme://user:password@host/...: the password goes. A user name alone (or one that is itself
// a token) may be the secret, as in https://TOKEN@host/, so it goes too. Secret query parameters
// go wherever the query starts: right after the host (https://host?api_key=...) or in an
// address written without a scheme (localhost:8080/v1?token=...).
bool RedactAddress(std::string_view core, std::string& out) {
  std::string result;
  bool changed = false;
  std::string_view tail = core;  // the text after the credentials, where a query may be
  const size_t sep = core.find("://");
  if (sep != std::string_view::npos) {
    const size_t authStart = sep + 3;
    size_t authEnd = core.find('/', authStart);
    if (authEnd == std::string_view::npos) authEnd = core.size();
    const std::string_view auth = core.substr(authStart, authEnd - authStart);
    result.append(core.substr(0, authStart));
    tail = core.substr(authStart);
    const size_t at = auth.rfind('@');
    if (at != std::string_view::npos && at > 0) {
      const std::string_view creds = auth.substr(0, at);
      const size_t colon = creds.find(':');
      const std::string_view user = creds.substr(0, colon);
      if (colon != std::string_view::npos && !IsBareToken(user)) {
        result.append(user).append(":").append(kMask);
      } else {
        result.append(kMask);
      }
      result.append("@");
      tail = core.substr(authStart + at + 1);  // the host and the rest
      changed = true;
    }
  }
  if (sep != std::string_view::npos) {
    // The host, then the path up to the query: a webhook's or a bot's token may stand there.
    const size_t pathAt = tail.find('/');
    const size_t queryAt = FindFirstOf(tail, "?#");
    if (pathAt != std::string_view::npos && pathAt < queryAt) {
      result.append(tail.substr(0, pathAt));
      const std::string_view path =
          tail.substr(pathAt, queryAt == std::string_view::npos ? queryAt : queryAt - pathAt);
      changed = RedactPath(tail.substr(0, pathAt), path, result) || changed;
      tail = tail.substr(pathAt + path.size());
    }
  }
  changed = RedactQuery(tail, result) || changed;
  if (!changed) return false;
  out.append(result);
  return true;
}

// The last word of a name: after its last "-", "_" or "." or where lower case turns to a
// capital (dbPass), in ASCII lower case; `alone` tells whether it is the whole name.
std::string LastWord(std::string_view name, bool& alone) {
  size_t i = name.size();
  bool camel = false;
  while (i > 0 && utf8::IsAsciiAlnum(name[i - 1])) {
    --i;
    camel = name[i] >= 'A' && name[i] <= 'Z' && i > 0 && name[i - 1] >= 'a' && name[i - 1] <= 'z';
    if (camel) break;
  }
  alone = !camel && (i == 0 || std::string_view("-_.").find(name[i - 1]) == std::string_view::npos);
  return utf8::AsciiLower(name.substr(i));
}

// Short words for a password or a one-time code: the last word of a name (MYSQL_PWD, DB_PASS,
// --otp, X_AUTH), or the whole of an option's name (--pass, --pwd, -passin). PWD alone is the
// working folder, and --pass-through or --bypass name no secret.
bool NamesAShortWord(std::string_view name, bool option) {
  constexpr std::array<std::string_view, 7> kShortWords = {"pass",   "pwd",     "pw",  "otp",
                                                           "passin", "passout", "auth"};
  bool alone = false;
  const std::string last = LastWord(name, alone);
  if (alone && !option) return false;
  return Ru_InList(kShortWords, last);
}

// A name whose last word says the value is about a secret but not the secret: a count, a size,
// a place or a kind (--token-limit 4096, --password-file /run/secrets/db, --password-stdin).
bool NamesAQualifier(std::string_view name) {
  constexpr std::array<std::string_view, 22> kQualifiers = {
      "limit", "limits", "count", "budget",  "size",     "length", "len",  "max",
      "min",   "file",   "path",  "dir",     "env",      "type",   "name", "url",
      "uri",   "stdin",  "ttl",   "timeout", "endpoint", "reset"};
  bool alone = false;
  const std::string last = LastWord(name, alone);
  return !alone && Ru_InList(kQualifiers, last);
}

// The last words with which a bare word names a secret value (DB_PASSWORD, aws_secret_access_key,
// _authToken): test_password_reset only mentions one.
bool EndsAsSecret(std::string_view name) {
  constexpr std::array<std::string_view, 14> kLast = {
      "password", "passwd",      "pass", "pwd",        "pw",     "passphrase",    "secret",
      "token",    "credentials", "key",  "credential", "apikey", "authorization", "bearer"};
  bool alone = false;
  return Ru_InList(kLast, LastWord(name, alone));
}

// Words that name a secret wherever they stand in a name: what a bare word (PASSWORD,
// aws_secret_access_key, //host/:_authToken) or a JSON key must hold for its value to go. Not
// the looser tests of option names (a name ending in "key", "cookie"), which would take words
// such as apt-key or monkey for secrets.
constexpr wordList_t<13> kSecretStems({"passw", "passphrase", "secret", "token", "apikey",
                                       "api_key", "api-key", "credential", "privatekey",
                                       "private_key", "private-key", "bearer", "authorization"});

}  // namespace

bool redact::IsSecretKey(std::string_view name, bool shortAlone) {
  if (const size_t cut = FindLastOf(name, "/:"); cut != std::string_view::npos) {
    name.remove_prefix(cut + 1);
  }
  while (!name.empty() && (name.front() == '-' || name.front() == '_')) name.remove_prefix(1);
  if (name.size() < 3 || kTokenCounts.In(name)) return false;  // max_tokens counts words
  return (kSecretStems.In(name) || NamesAShortWord(name, shortAlone)) && !NamesAQualifier(name);
}

namespace {

// A bare word that names a secret and so hides the piece after it (tool PASSWORD PW,
// aws configure set aws_secret_access_key KEY). A word of lower-case letters only is a
// subcommand (gh auth login, kubectl create secret generic) unless it is "password" itself.
bool IsSecretWord(std::string_view core) {
  const bool lowerOnly =
      std::all_of(core.begin(), core.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (lowerOnly) return core == "password" || core == "passphrase";
  return core.find('=') == std::string_view::npos && redact::IsSecretKey(core, false) &&
         EndsAsSecret(core);
}

// NAME:value where NAME names a secret (--password:PW, PASSWORD:PW): the name stays.
bool RedactColonValue(std::string_view core, std::string& out) {
  const size_t colon = core.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= core.size()) return false;
  const std::string_view name = core.substr(0, colon);
  if (FindFirstOf(name, "/=\\@") != std::string_view::npos) return false;
  const bool secret = name.starts_with('-') ? Ru_IsSecretName(name) : IsSecretWord(name);
  if (!secret) return false;
  out.append(name).append(":").append(kMask);
  return true;
}

// What a character is to the loop that splits a text into pieces: looked up in one step.
enum class charKind_t : uint8_t { kPlain, kSeparator, kQuoting };
constexpr std::array<charKind_t, 256> kCharKinds = [] {
  std::array<charKind_t, 256> kinds{};
  for (size_t c = 0; c < kinds.size(); ++c) {
    if (IsSeparator(char(c))) kinds[c] = charKind_t::kSeparator;
    if (c == '\'' || c == '"' || c == '\\') kinds[c] = charKind_t::kQuoting;
  }
  return kinds;
}();

// An option after which an argument is a shell's command (bash -c, bash -lc, pwsh -Command,
// cmd /c): its values end where the command's own words and quotes end, not with the argument.
// Not -e: it is code for node or perl, but docker run -e takes NAME=value.
bool IsCodeOption(std::string_view a) {
  if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) return false;
  if (a == "/c" || a == "/C" || utf8::AsciiEquals(a, "-command")) return true;
  if (a[0] != '-' || a.back() != 'c') return false;
  return std::all_of(a.begin() + 1, a.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The end of a value under way at the end of an argument, for the next argument, which is read
// on its own: a quote left open can only be told there by the piece that ends in quotes.
valueEnd_t AfterArg(valueEnd_t end) {
  if (end.kind == valueEnd_t::kArg) return {};
  if (end.kind == valueEnd_t::kQuote) return {valueEnd_t::kEndQuote, 0};
  return end;
}

// Whether what was appended for a piece ends with the mask, before its trailing quotes: the
// value reached the end of the piece and may go on past it.
bool MaskedToEnd(std::string_view out, std::string_view post) {
  return out.size() >= post.size() + kMask.size() &&
         out.substr(out.size() - post.size() - kMask.size(), kMask.size()) == kMask;
}

// A name in code: os.environ['API_KEY'], ENV["TOKEN"].
std::string_view CodeName(std::string_view name) {
  while (!name.empty() && (name.back() == ']' || IsQuote(name.back()))) name.remove_suffix(1);
  return name;
}

}  // namespace

bool Ru_IsSecretName(std::string_view name) {
  size_t h = 0;
  while (h < name.size() && name[h] == '-') ++h;
  if (h == name.size()) return false;
  const std::string_view n = name.substr(h);
  if (kTokenCounts.In(n)) return false;  // max-tokens and --tokenizer are no secrets
  const auto endsWith = [n](std::string_view tail) {
    return n.size() >= tail.size() && utf8::AsciiEquals(n.substr(n.size() - tail.size()), tail);
  };
  // A personal access token: GH_PAT, --pat, --gh-pat (a bare "pat" may be anything).
  const char beforePat = n.size() > 3 ? n[n.size() - 4] : h > 0 ? '-' : 0;
  const bool pat = (beforePat == '_' || (beforePat == '-' && h > 0)) && endsWith("pat");
  const bool secret = kSecretWordList.In(n) || endsWith("key") || pat || NamesAShortWord(n, h > 0);
  // sort --key 2: a key alone is a column, a file or a name; --token-limit counts
  return secret && !utf8::AsciiEquals(n, "key") && !NamesAQualifier(n);
}

namespace {

// Where "-----BEGIN" ends in a piece, or 0 when there is none. One pass without a search call:
// this runs on every piece of every command line.
size_t PemBeginEnd(std::string_view core) {
  constexpr std::string_view kBegin = "BEGIN";
  size_t dashes = 0;
  for (size_t i = 0; i < core.size(); ++i) {
    if (core[i] == '-') {
      ++dashes;
    } else if (dashes >= 5 && core.substr(i).starts_with(kBegin)) {
      return i + kBegin.size();
    } else {
      dashes = 0;
    }
  }
  return 0;
}

}  // namespace

// Text inside a private key's block: masked up to its "-----END", which ends the block.
void redactor_t::PemBody(std::string_view text, std::string& out) {
  const size_t end = text.find("-----END");
  if (end == std::string_view::npos) {
    if (!text.empty()) out.append(kMask);
    return;
  }
  if (end > 0) out.append(kMask);
  out.append(text.substr(end));
  pem = 0;
}

bool redactor_t::Pem(std::string_view pre, std::string_view core, std::string_view post,
                     std::string& out) {
  size_t from = 0;
  if (pem == 0) {
    from = PemBeginEnd(core);
    if (from == 0) return false;
    pem = 1;
  }
  if (pem < 3 && from == 0 && core.find("-----") == std::string_view::npos &&
      !std::all_of(core.begin(), core.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    pem = 0;  // no header after all: the piece is an ordinary one
    return false;
  }
  secretNext = false;
  out.append(pre);
  if (pem == 3) {
    PemBody(core, out);
  } else {
    // The header: "-----BEGIN", its words, "KEY-----"; only a private key's body is hidden.
    const size_t close = core.find("-----", from);
    if (core.substr(from, close == std::string_view::npos ? close : close - from).find("PRIVATE") !=
        std::string_view::npos) {
      pem = 2;
    }
    if (close == std::string_view::npos) {
      out.append(core);
    } else {
      out.append(core.substr(0, close + 5));
      pem = pem == 2 ? 3 : 0;
      if (pem == 3) {
        PemBody(core.substr(close + 5), out);
      } else {
        out.append(core.substr(close + 5));
      }
    }
  }
  out.append(post);
  return true;
}

// A value lead ("Authorization:", "X-Api-Key:"), joined to its value or not.
redactor_t::found_t redactor_t::Header(std::string_view core, std::string& out) {
  const size_t end = HeaderLeadEnd(core);
  if (end == std::string_view::npos) return found_t::kNothing;
  size_t v = end;  // Authorization:"Bearer x" as a shell line writes it
  while (v < core.size() && IsQuote(core[v])) ++v;
  const std::string_view value = core.substr(v);
  if (value.empty() || IsSchemeWord(value)) {
    out.append(core);  // the value, or the scheme and then the value, follows
    secretNext = true;
    return found_t::kLead;
  }
  out.append(core.substr(0, v)).append(kMask);
  secretNext = ContinuesValue(core);
  return found_t::kValue;
}

// A piece left as it is: whether it names a secret, so that the next piece is the value
// (--token, PASSWORD, aws_secret_access_key, "password:", API_KEY =, os.environ['API_KEY'] =,
// Authorization:).
void redactor_t::Arm(std::string_view core) {
  std::string_view name = core;
  if (name.size() > 1 && (name.ends_with(':') || name.ends_with('='))) name.remove_suffix(1);
  size_t h = 0;
  while (h < name.size() && name[h] == '-') ++h;
  bool named = false;
  // --no-auth, --no-password: a switch that takes no value
  const bool negated = utf8::AsciiStartsWith(name.substr(h), "no-");
  if (name.find('=') == std::string_view::npos && !negated) {
    named = h > 0 ? name.size() - h > 1 && Ru_IsSecretName(name) && !IsUserOption(name)
                  : IsSecretWord(CodeName(name));
  }
  bool valueLead = false;
  if (core.ends_with(':') || core.size() == 6) {  // the leads: "Cookie:", ..., and "Bearer"
    for (std::string_view lead : Ru_ValueLeads) {
      if (utf8::AsciiEquals(core, lead)) valueLead = true;
    }
  }
  secretNext = named || valueLead;
  userNext = IsUserOption(core);
  wordNext = named && h == 0 && (name == "password" || name == "passphrase");
  sepNext = named && name.size() == core.size();  // API_KEY = "x", not password: = x
  passNext = named && h > 0 && utf8::AsciiEquals(name.substr(h), "pass");
}

void redactor_t::Text(std::string_view text, std::string& out) { Read(text, false, out); }

void redactor_t::Arg(std::string_view arg, std::string& out) {
  const bool code = codeNext;
  codeNext = IsCodeOption(arg);
  Read(arg, !code, out);
  valueEnd = AfterArg(valueEnd);
  leadEnd = AfterArg(leadEnd);
  if (jsonOpen_) valueEnd = {valueEnd_t::kEndQuote, 0};
}

void redactor_t::Read(std::string_view text, bool wholeArg, std::string& out) {
  text_ = text;
  wholeArg_ = wholeArg;
  codeQuoteAt_ = std::string_view::npos;
  quotes_.Clear();
  json_.clear();
  jsonAt_ = 0;
  jsonOpen_ = false;
  quoted_ = false;
  if (jsonColonNext || jsonValueNext) ReadQuotes();
  // Pieces are separated by blanks; a tab or a line break separates too, so that a value after
  // "--token<TAB>" is seen as the next piece. Every separator is kept as it was. Most arguments
  // hold no quote at all, so the quotes are read when the first one comes: the pieces before it
  // have none to take into account.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const charKind_t kind = kCharKinds[uint8_t(text[i])];
    if (kind == charKind_t::kPlain) continue;
    if (kind == charKind_t::kQuoting) {
      ReadQuotes();
      continue;
    }
    Piece(start, i, out);
    out.push_back(text[i]);
    start = i + 1;
  }
  Piece(start, text.size(), out);
}

void redactor_t::ReadQuotes() {
  if (quoted_) return;
  quoted_ = true;
  quotes_.Read(text_);
  jsonQuotes_ = &quotes_;
  const size_t from = JsonPending();
  ScanJson(from);
  // Code given to python or node escapes a quote inside '...' with a backslash ('it\'s'), which
  // a shell reads otherwise: the keys of its dicts and objects are looked for as code reads them.
  if (text_.find('\\') == std::string_view::npos) return;
  spareQuotes_.Read(text_, true);
  jsonQuotes_ = &spareQuotes_;
  const size_t found = json_.size();
  ScanJson(from);
  if (json_.size() > found) {
    std::sort(json_.begin(), json_.end(),
              [](const jsonSpan_t& a, const jsonSpan_t& b) { return a.key < b.key; });
  }
}

void redactor_t::Piece(size_t b, size_t e, std::string& out) {
  if (valueEnd.kind != valueEnd_t::kNone) {
    GoOn(b, e, out);
    return;
  }
  if (InJson(b, e) || (quoted_ && PieceJson(b, e))) {
    // A JSON key and its value; the key's word ("password") arms none of the rules below.
    EmitJson(b, e, out);
    secretNext = userNext = wordNext = passNext = sepNext = false;
    return;
  }
  const std::string_view piece = text_.substr(b, e - b);
  const size_t lead = QuoteRunEnd(piece);
  const size_t tail = QuoteRunStart(piece, lead);
  const piece_t p{b, e, piece.substr(0, lead), piece.substr(lead, tail - lead), piece.substr(tail)};
  if (codeNext_) {
    // eval 'A=1 b c', bash -c "...": the quote that opens here holds code.
    const quoteMark_t* open = quotes_.OpenAtEnd(b, p.CoreAt());
    codeQuoteAt_ = open == nullptr ? std::string_view::npos : open->at;
  }
  codeNext_ = p.core == "eval" || IsCodeOption(p.core);
  if (p.core.empty()) {
    // Two blanks in a row (or a pair of quotes) between an option and its value must not let the
    // value through, so an empty piece leaves a pending secret pending.
    out.append(piece);
    if (secretNext) KeepLead(p);
    return;
  }
  Rules(p, out);
}

void redactor_t::Rules(const piece_t& p, std::string& out) {
  const std::string_view core = p.core;
  const bool userValue = userNext && !core.starts_with('-');
  userNext = false;
  const bool pathAfterWord = wordNext && LooksLikePath(core);
  const bool passNumber =
      passNext && core.size() <= 2 &&
      std::all_of(core.begin(), core.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (secretNext && (pathAfterWord || passNumber)) {
    secretNext = false;  // grep password src/, ffmpeg -pass 2
  }
  if ((secretNext || programs.secretNext) && !core.starts_with('-')) {
    // "Bearer", "Basic": the value follows; so it does after the "=" of API_KEY = "x".
    const bool separator = sepNext && (core == "=" || core == ":");
    sepNext = false;
    if (!programs.secretNext && (IsSchemeWord(core) || separator)) {
      out.append(text_.substr(p.b, p.e - p.b));
      KeepLead(p);
      return;
    }
    wordNext = passNext = false;
    Value(p, out);
    return;
  }
  wordNext = passNext = sepNext = false;
  programs.secretNext = false;
  leadEnd = {};
  if (Pem(p.pre, core, p.post, out)) return;
  if (!programs.Note(core) && programs.Piece(p.pre, core, p.post, out)) {
    secretNext = false;
    if (programs.secretNext) leadEnd = AfterName(p);  // the option's value is the next piece
    if (MaskedToEnd(out, p.post)) valueEnd = GoesOn(p);
    return;
  }
  InPiece(p, userValue, out);
}

// The rules that mask a secret inside the piece, or else arm for a value in the next one.
void redactor_t::InPiece(const piece_t& p, bool userValue, std::string& out) {
  const size_t before = out.size();
  out.append(p.pre);
  const found_t found = MaskCore(p.core, userValue, out);
  if (found == found_t::kNothing) {
    out.resize(before);
    out.append(text_.substr(p.b, p.e - p.b));
    Arm(p.core);
    if (secretNext) leadEnd = AfterName(p);
    return;
  }
  out.append(p.post);
  if (found == found_t::kLead) {
    leadEnd = GoesOn(p);
  } else if (found == found_t::kValue && MaskedToEnd(out, p.post)) {
    valueEnd = GoesOn(p);
    if (valueEnd.kind != valueEnd_t::kNone) secretNext = false;  // it goes on to its end
  }
}

// Masks a secret inside the core, and says what it was.
redactor_t::found_t redactor_t::MaskCore(std::string_view core, bool userValue, std::string& out) {
  if (userValue && RedactUserValue(core, out)) {
    secretNext = false;
    return found_t::kValue;
  }
  if (const found_t header = Header(core, out); header != found_t::kNothing) return header;
  secretNext = false;
  if (IsBareToken(core)) {
    out.append(kMask);
    return found_t::kWord;
  }
  if (RedactAssignment(core, out) || RedactUserOption(core, out) || RedactColonValue(core, out)) {
    return found_t::kValue;
  }
  if (RedactAddress(core, out)) return found_t::kWord;
  if (RedactPairs(core, out)) return found_t::kValue;
  return RedactEmbeddedTokens(core, out) ? found_t::kWord : found_t::kNothing;
}

// The first piece of a value that the piece before announced (--password, Authorization:). It
// goes to the end that quotes give it: the close of the quote around the lead or at the value's
// start, the end of an argument that is one value; else to the end of the piece.
void redactor_t::Value(const piece_t& p, std::string& out) {
  secretNext = programs.secretNext = false;
  valueEnd_t end = leadEnd;
  leadEnd = {};
  if (end.kind == valueEnd_t::kNone) {
    const quoteMark_t* open = quotes_.OpenAtEnd(p.b, p.CoreAt());
    if (open != nullptr && open->at != codeQuoteAt_) end = {valueEnd_t::kQuote, open->level};
  }
  if (end.kind != valueEnd_t::kNone) {
    out.append(p.pre);
    valueEnd = end;
    GoOn(p.CoreAt(), p.e, out);
    return;
  }
  out.append(p.pre).append(kMask).append(p.post);
  valueEnd = GoesOn(p);
  // "Cookie: a=1; b=2": a value ending in ";" goes on in the next piece.
  secretNext = valueEnd.kind == valueEnd_t::kNone && ContinuesValue(p.core);
}

// Text from `from` to the piece's end `e`, inside a value under way: masked up to the value's end.
void redactor_t::GoOn(size_t from, size_t e, std::string& out) {
  if (valueEnd.kind == valueEnd_t::kQuote) {
    const quoteMark_t* close = quotes_.CloseOf(valueEnd.level, from);
    const size_t end = close == nullptr ? e : std::min<size_t>(close->at, e);
    if (end > from) out.append(kMask);
    if (end == e) return;
    valueEnd = {};
    if (close->end < e && GluedToValue(close->end)) {
      // 'a b'c is one word of a shell, "a bc": what is joined to the quote goes too.
      out.append(text_.substr(close->at, close->end - close->at)).append(kMask);
      return;
    }
    EmitJson(end, e, out);  // ")" or "," after the value in code; more keys of a JSON body
    return;
  }
  const std::string_view rest = text_.substr(from, e - from);
  if (valueEnd.kind == valueEnd_t::kArg) {
    if (!rest.empty()) out.append(kMask);
    return;
  }
  const size_t lead = QuoteRunEnd(rest);
  const size_t tail = QuoteRunStart(rest, lead);
  out.append(rest.substr(0, lead));
  if (tail > lead) out.append(kMask);
  out.append(rest.substr(tail));
  if (tail < rest.size()) valueEnd = {};
}

// A piece kept while a value is still to come (a scheme word, the "=" of API_KEY = "x"): a quote
// it closes no longer bounds the value, a quote it opens does.
void redactor_t::KeepLead(const piece_t& p) {
  if (leadEnd.kind == valueEnd_t::kQuote) {
    const quoteMark_t* close = quotes_.CloseOf(leadEnd.level, p.b);
    if (close != nullptr && close->at < p.e) leadEnd = {};
  }
  if (leadEnd.kind == valueEnd_t::kNone) leadEnd = GoesOn(p);
}

// How the value after a word that names a secret (--password, PASSWORD) goes on: only a quote
// that opens after the word (--password=" a b") bounds it. A quote around the word, or an
// argument that starts with it, holds more than the value ('PASSWORD is x', 's/password = .*/').
valueEnd_t redactor_t::AfterName(const piece_t& p) const {
  const quoteMark_t* open = quotes_.OpenAtEnd(p.CoreAt(), p.e);
  if (open == nullptr || open->at == codeQuoteAt_) return {};
  return {valueEnd_t::kQuote, open->level};
}

// Whether the text at `at`, right after a value's closing quote, goes on with the value, as a
// shell joins 'a b'c or 'a'"$B" into one word; punctuation there (a comma, a bracket) is code's.
bool redactor_t::GluedToValue(size_t at) const {
  const char c = text_[at];
  return utf8::IsAsciiAlnum(c) || c == '_' || c == '$' || quotes_.OpensAt(at) != nullptr;
}

// How a secret value that reaches the end of piece `p` goes on: to the close of a quote opened
// in the piece and still open (but for one around code), to the end of an argument that is one
// value, or, after leading quotes that the reading pairs otherwise, to a piece that ends in
// quotes.
valueEnd_t redactor_t::GoesOn(const piece_t& p) const {
  if (const quoteMark_t* open = quotes_.OpenAtEnd(p.b, p.e)) {
    // The quotes around the code of eval '...' or bash -c '...' hold many words.
    if (open->at == codeQuoteAt_) return {};
    return {valueEnd_t::kQuote, open->level};
  }
  if (wholeArg_ && p.b == 0 && p.e < text_.size()) return {valueEnd_t::kArg, 0};
  if (!p.pre.empty() && p.post.empty()) return {valueEnd_t::kEndQuote, 0};
  return {};
}

std::string Ru_Redact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  redactor_t r;
  r.Text(text, out);
  return out;
}

std::vector<std::string> Ru_RedactArgs(std::span<const std::string> args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  redactor_t r;
  for (const std::string& a : args) {
    std::string piece;
    piece.reserve(a.size());
    r.Arg(a, piece);
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace dorv_lib::d_rules
