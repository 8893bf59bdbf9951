// Secrets on command lines: option and variable names that name a secret, values after a lead
// such as "Authorization:", well-known token prefixes and credentials in addresses.
#include "steer/d_rules/names/redact.h"

#include "steer/d_rules/names/names.h"
#include "steer/d_rules/names/utf8.h"

namespace dorv_lib::d_rules {

namespace {

constexpr std::string_view kMask = "***";

bool IsQuote(char c) { return c == '\'' || c == '"'; }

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
  if (!Ru_IsSecretName(name)) return false;
  out.append(name).append("=").append(kMask);
  return true;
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
  return n.size() > 3 && n.ends_with("_pat");
}

void redactor_t::Piece(std::string_view piece, std::string& out) {
  size_t lead = 0;
  while (lead < piece.size() && IsQuote(piece[lead])) ++lead;
  size_t tail = piece.size();
  while (tail > lead && IsQuote(piece[tail - 1])) --tail;
  const std::string_view pre = piece.substr(0, lead);
  const std::string_view core = piece.substr(lead, tail - lead);
  const std::string_view post = piece.substr(tail);

  if (core.empty()) {
    // Two blanks in a row (or a pair of quotes) between an option and its value must not let the
    // value through, so an empty piece leaves a pending secret pending.
    out.append(piece);
    return;
  }
  if (secretNext && !core.starts_with('-')) {
    for (std::string_view scheme : Ru_SchemeWords) {
      if (utf8::AsciiEquals(core, scheme)) {
        out.append(piece);  // "Bearer", "Basic": the value follows
        return;
      }
    }
    out.append(pre).append(kMask).append(post);
    secretNext = false;
    return;
  }

  const size_t before = out.size();
  out.append(pre);
  if (IsBareToken(core)) {
    out.append(kMask);
  } else if (!RedactAssignment(core, out) && !RedactAddress(core, out)) {
    out.resize(before);
    out.append(piece);
    size_t h = 0;
    while (h < core.size() && core[h] == '-') ++h;
    const bool secretOption = h > 0 && core.size() - h > 1 &&
                              core.find('=') == std::string_view::npos && Ru_IsSecretName(core);
    bool valueLead = false;
    for (std::string_view lead : Ru_ValueLeads) {
      if (utf8::AsciiEquals(core, lead)) valueLead = true;
    }
    secretNext = secretOption || valueLead;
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
