// Secrets on command lines: option and variable names that name a secret, values after a lead
// such as "Authorization:", well-known token prefixes and credentials in addresses.
#include "steer/d_rules/names/redact.h"

#include <array>

#include "steer/d_rules/names/names.h"
#include "steer/d_rules/names/utf8.h"

namespace dorv_lib::d_rules {

namespace {

constexpr std::string_view kMask = "***";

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

// Programs whose -p takes the password joined to it (-pSECRET).
constexpr std::array<std::string_view, 8> kJoinedPasswordTools = {
    "mysql",      "mysqldump", "mysqladmin", "mysqlimport",
    "mysqlcheck", "mysqlshow", "mariadb",    "mariadb-dump"};

bool IsJoinedPasswordTool(std::string_view core) {
  const size_t slash = core.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? core : core.substr(slash + 1);
  for (std::string_view tool : kJoinedPasswordTools) {
    if (base == tool) return true;
  }
  return false;
}

// "Cookie: a=1; b=2": a value ending in ";" goes on in the next piece, which is secret too.
bool ContinuesValue(std::string_view core) { return core.ends_with(';'); }

bool IsSchemeWord(std::string_view core) {
  for (std::string_view scheme : Ru_SchemeWords) {
    if (utf8::AsciiEquals(core, scheme)) return true;
  }
  return false;
}

// A bare access token: long, no path or assignment, a known prefix and enough letters and digits.
bool IsBareToken(std::string_view core) {
  if (core.size() < 16 || core.find_first_of("/=\\") != std::string_view::npos) return false;
  bool lead = false;
  for (std::string_view prefix : Ru_TokenLeads) {
    if (utf8::AsciiStartsWith(core, prefix)) {
      lead = true;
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

// NAME=value where NAME names a secret: keep the name, mask the value.
bool RedactAssignment(std::string_view core, std::string& out) {
  const size_t eq = core.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 >= core.size()) return false;
  const std::string_view name = core.substr(0, eq);
  if (name.find_first_of("/:\\") != std::string_view::npos) return false;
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
      if (const size_t cut = name.find_last_of("/:"); cut != std::string_view::npos) {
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

// Masks the values of the query and fragment parameters whose names name a secret
// (?access_token=..., #access_token=... as a sign-in redirect carries it).
bool RedactQuery(std::string_view rest, std::string& out) {
  constexpr std::string_view kSeparators = "?&#";
  const size_t q = rest.find_first_of("?#");
  if (q == std::string_view::npos) {
    out.append(rest);
    return false;
  }
  bool changed = false;
  out.append(rest.substr(0, q + 1));
  size_t i = q + 1;
  while (true) {
    size_t end = rest.find_first_of(kSeparators, i);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view param = rest.substr(i, end - i);
    const size_t eq = param.find('=');
    if (eq != std::string_view::npos && eq > 0 && eq + 1 < param.size() &&
        Ru_IsSecretName(param.substr(0, eq))) {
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
  if (const size_t sep = core.find("://"); sep != std::string_view::npos) {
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
  changed = RedactQuery(tail, result) || changed;
  if (!changed) return false;
  out.append(result);
  return true;
}

// Short words for a password or a one-time code: the last word of a name (MYSQL_PWD, DB_PASS,
// --otp), or the whole of an option's name (--pass, --pwd). PWD alone is the working folder,
// and --pass-through or --bypass name no secret.
bool NamesAPassword(std::string_view lower, bool option) {
  constexpr std::array<std::string_view, 3> kShortWords = {"pass", "pwd", "otp"};
  constexpr std::array<std::string_view, 4> kWords = {"passphrase", "session_id", "session-id",
                                                      "sessionid"};
  for (std::string_view w : kWords) {
    if (lower.find(w) != std::string_view::npos) return true;
  }
  const size_t cut = lower.find_last_of("-_.");
  const std::string_view last = cut == std::string_view::npos ? lower : lower.substr(cut + 1);
  if (cut == std::string_view::npos && !option) return false;
  for (std::string_view w : kShortWords) {
    if (last == w) return true;
  }
  return false;
}

}  // namespace

bool Ru_IsSecretName(std::string_view name) {
  size_t h = 0;
  while (h < name.size() && name[h] == '-') ++h;
  if (h == name.size()) return false;
  const std::string n = utf8::AsciiLower(name.substr(h));
  if (n.find("tokens") != std::string::npos) return false;  // max-tokens is no secret
  for (std::string_view word : Ru_SecretWords) {
    if (n.find(word) != std::string::npos) return true;
  }
  if (n.ends_with("key")) return true;
  if (n.size() > 3 && n.ends_with("_pat")) return true;
  return NamesAPassword(n, h > 0);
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
  // A quote opened before a secret and not yet closed: the value goes on in the next pieces.
  const bool opens = !pre.empty() && post.empty();
  const bool userValue = userNext && !core.starts_with('-');
  userNext = false;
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
  if (IsJoinedPasswordTool(core)) joinedPassword = true;

  const size_t before = out.size();
  out.append(pre);
  if (userValue && RedactUserValue(core, out)) {
    out.append(post);
    secretNext = false;
    return;
  }
  if (const size_t end = HeaderLeadEnd(core); end != std::string_view::npos) {
    size_t v = end;  // Authorization:"Bearer x" as a shell line writes it
    while (v < core.size() && IsQuote(core[v])) ++v;
    const std::string_view value = core.substr(v);
    if (value.empty() || IsSchemeWord(value)) {
      out.append(core).append(post);  // the value, or the scheme and then the value, follows
      secretNext = true;
      quoteOpen = opens;
      return;
    }
    out.append(core.substr(0, v)).append(kMask).append(post);
    quoteOpen = opens;
    secretNext = ContinuesValue(core) || quoteOpen;
    return;
  }
  if (joinedPassword && core.size() > 2 && core.starts_with("-p")) {
    out.append("-p").append(kMask).append(post);  // mysql -pSECRET
    secretNext = false;
    return;
  }
  if (IsBareToken(core)) {
    out.append(kMask);
  } else if (!RedactAssignment(core, out) && !RedactUserOption(core, out) &&
             !RedactAddress(core, out) && !RedactPairs(core, out)) {
    out.resize(before);
    out.append(piece);
    size_t h = 0;
    while (h < core.size() && core[h] == '-') ++h;
    const bool secretOption = h > 0 && core.size() - h > 1 &&
                              core.find('=') == std::string_view::npos && Ru_IsSecretName(core);
    bool valueLead = false;
    for (std::string_view word : Ru_ValueLeads) {
      if (utf8::AsciiEquals(core, word)) valueLead = true;
    }
    secretNext = secretOption || valueLead;
    userNext = IsUserOption(core);
    return;
  }
  out.append(post);
  secretNext = false;
}

void redactor_t::Text(std::string_view text, std::string& out) {
  // Pieces are separated by blanks; a tab or a line break separates too, so that a value after
  // "--token<TAB>" is seen as the next piece. Every separator is kept as it was.
  constexpr std::string_view kSeparators = " \t\n\v\f\r";
  size_t start = 0;
  while (true) {
    const size_t sep = text.find_first_of(kSeparators, start);
    if (sep == std::string_view::npos) {
      Piece(text.substr(start), out);
      return;
    }
    Piece(text.substr(start, sep - start), out);
    out.push_back(text[sep]);
    start = sep + 1;
  }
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
