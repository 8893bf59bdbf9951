// What the redactor's files share: the mask, the characters that separate pieces and quote, and
// the rules that find a secret in one piece (defined in redact.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorv_lib::d_rules::redact {

inline constexpr std::string_view kMask = "***";

constexpr bool IsSeparator(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool IsQuote(char c) { return c == '\'' || c == '"'; }

// The quote run at the start of a piece (quotes, and quotes escaped with a backslash), and the
// same at its end, not reaching before `from`.
size_t QuoteRunEnd(std::string_view piece);
size_t QuoteRunStart(std::string_view piece, size_t from);

// A file or folder rather than a value: "src/", "./x", "~/x".
bool LooksLikePath(std::string_view core);
// A value ending in ";" ("Cookie: a=1; b=2") goes on in the next piece.
bool ContinuesValue(std::string_view core);
// "Basic", "Bearer", ...: kept in clear after a lead, the value follows.
bool IsSchemeWord(std::string_view core);
// Options whose value may be "user:password" (-u, --user, --auth, ...).
bool IsUserOption(std::string_view core);
// Where a header lead ("Authorization:", "X-Api-Key:") ends in a piece; npos when there is none.
size_t HeaderLeadEnd(std::string_view core);

// Whether a bare name or a JSON key names a secret. `shortAlone`: a short word (pwd, pass, auth)
// counts on its own too, as a JSON key does; on a command line PWD or auth alone is a folder or
// a subcommand.
bool IsSecretKey(std::string_view name, bool shortAlone);
// Whether any part of `text` may be a key that IsSecretKey takes.
bool MayHoldSecretKey(std::string_view text);
// A bare word that names a secret and so hides the piece after it (PASSWORD, aws_secret_key).
bool IsSecretWord(std::string_view core);

// A well-known access token, the whole piece.
bool IsBareToken(std::string_view core);

// The rules that mask a secret inside a piece: each appends the piece with the secret masked and
// answers true, or appends nothing and answers false.
bool RedactEmbeddedTokens(std::string_view core, std::string& out);  // tokens anywhere in it
bool RedactAssignment(std::string_view core, std::string& out);      // NAME=value
bool RedactPairs(std::string_view core, std::string& out);           // a=1&password=x
bool RedactUserValue(std::string_view value, std::string& out);      // user:password
bool RedactUserOption(std::string_view core, std::string& out);      // --user=me:pw, -ume:pw
bool RedactAddress(std::string_view core, std::string& out);         // scheme://user:pw@host
bool RedactColonValue(std::string_view core, std::string& out);      // PASSWORD:value

}  // namespace dorv_lib::d_rules::redact
