// Secrets on command lines: option and variable names that name a secret, values after a lead
// such as "Authorization:", well-known token prefixes and credentials in addresses.
#include "steer/d_rules/names/redact.h"

#include <algorithm>
#include <array>

#include "steer/d_rules/names/names.h"
#include "steer/d_rules/names/utf8.h"

namespace dorv_lib::d_rules {

namespace {

constexpr std::string_view kMask = "***";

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

bool IsQuote(char c) { return c == '\'' || c == '"'; }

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

// NAME=value where NAME names a secret: keep the name, mask the value.
bool RedactAssignment(std::string_view core, std::string& out) {
  const size_t eq = core.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 >= core.size()) return false;
  const std::string_view name = core.substr(0, eq);
  if (FindFirstOf(name, "/:\\") != std::string_view::npos) return false;
  // A well-known token is a secret whatever the name it is given to.
  if (!Ru_IsSecretName(name) && !IsBareToken(core.substr(eq + 1))) return false;
  out.append(name).append("=").append(kMask);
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
  constexpr std::array<std::string_view, 6> kShortWords = {"pass",   "pwd",     "otp",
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
  constexpr std::array<std::string_view, 13> kLast = {
      "password", "passwd",      "pass",          "pwd",    "passphrase", "secret", "token",
      "key",      "credentials", "authorization", "bearer", "credential", "apikey"};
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

// Whether a bare name or a JSON key names a secret. `shortAlone`: a short word (pwd, pass,
// auth) counts on its own too, as a JSON key does; on a command line PWD or auth alone is a
// folder or a subcommand.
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

// The quotes a JSON string may open with: a double quote, one escaped for a shell (\"), the
// single quote of a Python dict's repr ({'api_key': 'x'}), and that quote as a shell writes it
// inside single quotes ('\'', in an agent's eval '...').
enum quote_t : uint8_t { kNoQuote = 0, kDouble = 1, kEscaped = 2, kSingle = 3, kShellSingle = 4 };
constexpr std::string_view kShellQuote = "'\\''";

size_t QuoteLen(uint8_t quote) {
  return quote == kEscaped ? 2 : quote == kShellSingle ? kShellQuote.size() : 1;
}

// The quote at `at`, kNoQuote if none.
uint8_t QuoteAt(std::string_view s, size_t at) {
  if (at >= s.size()) return kNoQuote;
  if (s[at] == '"') return kDouble;
  if (s[at] == '\'') return s.substr(at).starts_with(kShellQuote) ? kShellSingle : kSingle;
  if (at + 1 < s.size() && s[at] == '\\' && s[at + 1] == '"') return kEscaped;
  return kNoQuote;
}

// Where a string opened by `quote` closes; npos when it goes on.
size_t StringEnd(std::string_view s, size_t from, uint8_t quote) {
  if (quote == kEscaped) return s.find("\\\"", from);
  if (quote == kShellSingle) return s.find(kShellQuote, from);
  const char close = quote == kSingle ? '\'' : '"';
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == close) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Whether a piece may hold a JSON key: a quote before a colon ("password": or 'api_key':), or a
// quote at its end, where the colon may come after a blank ("password" : "x"). Searched for
// first, since this runs on every piece of every command line.
bool MayHoldKey(std::string_view piece) {
  if (piece.ends_with('"') || piece.ends_with('\'')) return true;
  for (size_t c = piece.find(':'); c != std::string_view::npos; c = piece.find(':', c + 1)) {
    if (c > 0 && (piece[c - 1] == '"' || piece[c - 1] == '\'')) return true;
  }
  return false;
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
  const bool secret = kSecretWordList.In(n) || endsWith("key") ||
                      (n.size() > 3 && endsWith("_pat")) || NamesAShortWord(n, h > 0);
  // sort --key 2: a key alone is a column, a file or a name; --token-limit counts
  return secret && !utf8::AsciiEquals(n, "key") && !NamesAQualifier(n);
}

// A JSON value from `at`: a string (its text goes, the quotes stay; one that goes on past the
// piece keeps the mask on in the next pieces) or a bare value up to "," "}" "]" or a quote. An
// object or array is left to the scan, which masks the values of its own secret keys.
size_t redactor_t::JsonValue(std::string_view piece, size_t at, std::string& out) {
  if (const uint8_t quote = QuoteAt(piece, at)) {
    const size_t len = QuoteLen(quote);
    out.append(piece.substr(at, len));
    const size_t close = StringEnd(piece, at + len, quote);
    if (close == std::string_view::npos) {
      if (at + len < piece.size()) out.append(kMask);
      jsonQuote = quote;
      return piece.size();
    }
    out.append(kMask).append(piece.substr(close, len));
    return close + len;
  }
  if (at < piece.size() && (piece[at] == '{' || piece[at] == '[')) return at;  // keys inside count
  size_t end = FindFirstOf(piece, ",}]'\"\\", at);
  if (end == std::string_view::npos) end = piece.size();
  if (end > at) out.append(kMask);
  return end;
}

bool redactor_t::Json(std::string_view piece, std::string& out) {
  bool changed = jsonValueNext || jsonQuote != 0 || jsonColonNext;
  if (!changed && !MayHoldKey(piece)) return false;
  std::string result;
  // The value after a secret key's colon at `at`: in this piece, or the next one.
  const auto value = [&](size_t at) {
    if (at < piece.size()) return JsonValue(piece, at, result);
    jsonValueNext = true;  // {"password": "PW"}: the value is the next piece
    return at;
  };
  size_t i = 0;
  if (jsonQuote != 0) {
    const uint8_t quote = jsonQuote;
    const size_t close = StringEnd(piece, 0, quote);
    if (close == std::string_view::npos) {
      out.append(kMask);  // the whole piece is inside the secret string
      return true;
    }
    jsonQuote = kNoQuote;
    if (close > 0) result.append(kMask);
    result.append(piece.substr(close, QuoteLen(quote)));
    i = close + QuoteLen(quote);
  } else if (jsonValueNext) {
    jsonValueNext = false;
    i = JsonValue(piece, 0, result);
  } else if (jsonColonNext) {
    // The colon of a secret key that ended the last piece ({ "password" : "PW" }): Piece hands
    // over only a piece that starts with it.
    jsonColonNext = false;
    result.push_back(':');
    i = value(1);
  }
  while (i < piece.size()) {
    const size_t q = FindFirstOf(piece, "\"'", i);
    if (q == std::string_view::npos) break;
    const uint8_t quote =
        q > 0 && piece[q - 1] == '\\' && piece[q] == '"' ? uint8_t(kEscaped) : QuoteAt(piece, q);
    const size_t open = quote == kShellSingle ? q + kShellQuote.size() : q + 1;
    const size_t close = StringEnd(piece, open, quote);
    // A quote that closes nothing here, or a single quote around text with double quotes, is a
    // shell's quote around the text ('{"password":', "{'api_key':"): the keys are inside.
    if (close == std::string_view::npos ||
        (quote >= kSingle && piece.substr(q, close - q).find('"') != std::string_view::npos)) {
      result.append(piece.substr(i, q + 1 - i));
      i = q + 1;
      continue;
    }
    const size_t after = close + QuoteLen(quote);
    const std::string_view key = piece.substr(open, close - open);
    result.append(piece.substr(i, after - i));
    i = after;
    if (i == piece.size()) {
      jsonColonNext = IsSecretKey(key, true);  // its colon may follow a blank
      break;
    }
    if (piece[i] != ':' || !IsSecretKey(key, true)) continue;
    result.push_back(':');
    changed = true;
    i = value(i + 1);
  }
  if (!changed) return false;
  out.append(result).append(piece.substr(i));
  return true;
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
bool redactor_t::Header(std::string_view core, std::string_view post, bool opens,
                        std::string& out) {
  const size_t end = HeaderLeadEnd(core);
  if (end == std::string_view::npos) return false;
  size_t v = end;  // Authorization:"Bearer x" as a shell line writes it
  while (v < core.size() && IsQuote(core[v])) ++v;
  const std::string_view value = core.substr(v);
  if (value.empty() || IsSchemeWord(value)) {
    out.append(core).append(post);  // the value, or the scheme and then the value, follows
    secretNext = true;
    quoteOpen = opens;
    return true;
  }
  out.append(core.substr(0, v)).append(kMask).append(post);
  quoteOpen = opens;
  secretNext = ContinuesValue(core) || quoteOpen;
  return true;
}

// A piece left as it is: whether it names a secret, so that the next piece is the value
// (--token, PASSWORD, aws_secret_access_key, "password:", Authorization:).
void redactor_t::Arm(std::string_view core) {
  std::string_view name = core;
  if (name.size() > 1 && name.ends_with(':')) name.remove_suffix(1);
  size_t h = 0;
  while (h < name.size() && name[h] == '-') ++h;
  bool named = false;
  // --no-auth, --no-password: a switch that takes no value
  const bool negated = utf8::AsciiStartsWith(name.substr(h), "no-");
  if (name.find('=') == std::string_view::npos && !negated) {
    named = h > 0 ? name.size() - h > 1 && Ru_IsSecretName(name) && !IsUserOption(name)
                  : IsSecretWord(name);
  }
  bool valueLead = false;
  for (std::string_view lead : Ru_ValueLeads) {
    if (utf8::AsciiEquals(core, lead)) valueLead = true;
  }
  secretNext = named || valueLead;
  userNext = IsUserOption(core);
  wordNext = named && h == 0 && (name == "password" || name == "passphrase");
  passNext = named && h > 0 && utf8::AsciiEquals(name.substr(h), "pass");
}

void redactor_t::Piece(std::string_view piece, std::string& out) {
  const size_t lead = QuoteRunEnd(piece);
  const size_t tail = QuoteRunStart(piece, lead);
  const std::string_view pre = piece.substr(0, lead);
  const std::string_view core = piece.substr(lead, tail - lead);
  const std::string_view post = piece.substr(tail);

  if (core.empty()) {
    // Two blanks in a row (or a pair of quotes) between an option and its value must not let the
    // value through, so an empty piece leaves a pending secret pending.
    out.append(piece);
    return;
  }
  // A secret JSON key ended the last piece: a piece that starts with a colon is its colon, and
  // anything else shows that the quoted word was no key.
  if (jsonColonNext && piece.front() != ':') jsonColonNext = false;
  if ((jsonValueNext || jsonQuote != 0 || jsonColonNext) && Json(piece, out)) {
    // A JSON value goes on; the key's word ("password") also armed the bare-word rules.
    secretNext = userNext = wordNext = passNext = false;
    return;
  }
  // A quote opened before a secret and not yet closed: the value goes on in the next pieces.
  const bool opens = !pre.empty() && post.empty();
  const bool userValue = userNext && !core.starts_with('-');
  userNext = false;
  const bool pathAfterWord = wordNext && LooksLikePath(core);
  const bool passNumber =
      passNext && core.size() <= 2 &&
      std::all_of(core.begin(), core.end(), [](char c) { return c >= '0' && c <= '9'; });
  wordNext = passNext = false;
  if (secretNext && (pathAfterWord || passNumber)) {
    secretNext = false;  // grep password src/, ffmpeg -pass 2
  }
  if (secretNext && !core.starts_with('-')) {
    if (IsSchemeWord(core)) {
      out.append(piece);  // "Bearer", "Basic": the value follows
      quoteOpen = quoteOpen || opens;
      return;
    }
    out.append(pre).append(kMask).append(post);
    quoteOpen = (quoteOpen || opens) && post.empty();
    secretNext = ContinuesValue(core) || quoteOpen;
    return;
  }
  quoteOpen = false;
  if (Pem(pre, core, post, out)) return;
  if (!programs.Note(core) && programs.Piece(pre, core, post, out)) {
    secretNext = false;
    return;
  }
  if (Json(piece, out)) {
    secretNext = false;
    return;
  }
  const size_t before = out.size();
  out.append(pre);
  if (userValue && RedactUserValue(core, out)) {
    out.append(post);
    secretNext = false;
    return;
  }
  if (Header(core, post, opens, out)) return;
  if (IsBareToken(core)) {
    out.append(kMask);
  } else if (!RedactAssignment(core, out) && !RedactUserOption(core, out) &&
             !RedactColonValue(core, out) && !RedactAddress(core, out) && !RedactPairs(core, out) &&
             !RedactEmbeddedTokens(core, out)) {
    out.resize(before);
    out.append(piece);
    Arm(core);
    return;
  }
  out.append(post);
  secretNext = false;
}

void redactor_t::Text(std::string_view text, std::string& out) {
  // Pieces are separated by blanks; a tab or a line break separates too, so that a value after
  // "--token<TAB>" is seen as the next piece. Every separator is kept as it was.
  const auto separates = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!separates(text[i])) continue;
    Piece(text.substr(start, i - start), out);
    out.push_back(text[i]);
    start = i + 1;
  }
  Piece(text.substr(start), out);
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
    r.Text(a, piece);
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace dorv_lib::d_rules
