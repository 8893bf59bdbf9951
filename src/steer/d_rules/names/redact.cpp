// Secrets in one piece of a command line: option and variable names that name a secret, values
// after a lead such as "Authorization:", well-known token prefixes and credentials in addresses.
#include <algorithm>
#include <array>

#include "steer/d_rules/names/names.h"
#include "steer/d_rules/names/redact_rules.h"
#include "steer/d_rules/names/utf8.h"

namespace dorv_lib::d_rules {

namespace redact {

namespace {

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
// a bearer token (curl --oauth2-bearer), a passphrase, a session id, and the variable that
// sshpass -e reads its password from (SSHPASS).
constexpr wordList_t<Ru_SecretWords.size() + 6> kSecretWordList = [] {
  std::array<std::string_view, Ru_SecretWords.size() + 6> all{};
  std::copy(Ru_SecretWords.begin(), Ru_SecretWords.end(), all.begin());
  const std::array<std::string_view, 6> more = {"bearer",     "passphrase", "session_id",
                                                "session-id", "sessionid",  "sshpass"};
  std::copy(more.begin(), more.end(), all.begin() + Ru_SecretWords.size());
  return wordList_t<all.size()>(all);
}();

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

// key=value;key=value, a database's connection string (Server=db;Uid=bob;Pwd=...): a ";" after
// a value and before another "=".
bool IsConnectionString(std::string_view pair) {
  const size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return false;
  const size_t semi = pair.find(';', eq);
  return semi != std::string_view::npos && pair.find('=', semi) != std::string_view::npos;
}

}  // namespace

// name=value pairs joined by "&" (a form body: user=me&password=...), and a value that is
// itself an assignment (--from-literal=password=...). A name is judged by its last part after
// "/" or ":", as npm's //registry.example/:_authToken=... writes it, or after ";" in a connection
// string, whose keys name a password with a short word alone (Pwd) as a JSON key may. The value
// of the first secret name in a pair goes, up to the next "&".
bool RedactPairs(std::string_view core, std::string& out) {
  std::string result;
  bool changed = false;
  size_t start = 0;
  while (true) {
    size_t end = core.find('&', start);
    if (end == std::string_view::npos) end = core.size();
    const std::string_view pair = core.substr(start, end - start);
    const bool connection = IsConnectionString(pair);
    size_t from = 0;
    size_t masked = std::string_view::npos;
    for (size_t eq = pair.find('='); eq != std::string_view::npos; eq = pair.find('=', from)) {
      std::string_view name = pair.substr(from, eq - from);
      if (const size_t cut = FindLastOf(name, connection ? "/:;" : "/:");
          cut != std::string_view::npos) {
        name.remove_prefix(cut + 1);
      }
      const bool secret = Ru_IsSecretName(name) || (connection && IsSecretKey(name, true));
      if (eq + 1 < pair.size() && secret) {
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

namespace {

// A header name of words joined by "-" that names a secret: Private-Token, X-Auth-Token,
// Api-Key. A name without "-" is left out, so that key:value texts are not taken for headers.
bool IsSecretHeader(std::string_view name) {
  if (name.find('-') == std::string_view::npos || name.starts_with('-')) return false;
  for (char c : name) {
    if (!utf8::IsAsciiAlnum(c) && c != '-') return false;
  }
  return Ru_IsSecretName(name);
}

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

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
// DB_PW, --otp, X_AUTH), or the whole of an option's name (--pass, --pwd, --pw, -passin). PWD
// alone is the working folder, and --pass-through or --bypass name no secret.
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

// Every key that IsSecretKey takes holds one of these words: a stem of kSecretStems or a short
// word of NamesAShortWord.
constexpr wordList_t<9> kKeyWords({"pass", "pw", "otp", "auth", "secret", "token", "key",
                                   "credential", "bearer"});

bool MayHoldSecretKey(std::string_view text) { return kKeyWords.In(text); }

bool IsSecretKey(std::string_view name, bool shortAlone) {
  if (const size_t cut = FindLastOf(name, "/:"); cut != std::string_view::npos) {
    name.remove_prefix(cut + 1);
  }
  while (!name.empty() && (name.front() == '-' || name.front() == '_')) name.remove_prefix(1);
  if (name.size() < 3 || kTokenCounts.In(name)) return false;  // max_tokens counts words
  return (kSecretStems.In(name) || NamesAShortWord(name, shortAlone)) && !NamesAQualifier(name);
}

// A bare word that names a secret and so hides the piece after it (tool PASSWORD PW,
// aws configure set aws_secret_access_key KEY). A word of lower-case letters only is a
// subcommand (gh auth login, kubectl create secret generic) unless it is "password" itself.
bool IsSecretWord(std::string_view core) {
  const bool lowerOnly =
      std::all_of(core.begin(), core.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (lowerOnly) return core == "password" || core == "passphrase";
  return core.find('=') == std::string_view::npos && IsSecretKey(core, false) && EndsAsSecret(core);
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

}  // namespace redact

bool Ru_IsSecretName(std::string_view name) {
  size_t h = 0;
  while (h < name.size() && name[h] == '-') ++h;
  if (h == name.size()) return false;
  const std::string_view n = name.substr(h);
  if (redact::kTokenCounts.In(n)) return false;  // max-tokens and --tokenizer are no secrets
  const auto endsWith = [n](std::string_view tail) {
    return n.size() >= tail.size() && utf8::AsciiEquals(n.substr(n.size() - tail.size()), tail);
  };
  // A personal access token: GH_PAT, --pat, --gh-pat (a bare "pat" may be anything).
  const char beforePat = n.size() > 3 ? n[n.size() - 4] : h > 0 ? '-' : 0;
  const bool pat = (beforePat == '_' || (beforePat == '-' && h > 0)) && endsWith("pat");
  const bool secret =
      redact::kSecretWordList.In(n) || endsWith("key") || pat || redact::NamesAShortWord(n, h > 0);
  // sort --key 2: a key alone is a column, a file or a name; --token-limit counts
  return secret && !utf8::AsciiEquals(n, "key") && !redact::NamesAQualifier(n);
}

}  // namespace dorv_lib::d_rules
