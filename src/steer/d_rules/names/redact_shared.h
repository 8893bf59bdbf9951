// What the redactor's files share: the mask, the characters that separate pieces and quote, and
// whether a name names a secret as a JSON key or a bare word does.
#pragma once

#include <string_view>

namespace dorv_lib::d_rules::redact {

inline constexpr std::string_view kMask = "***";

constexpr bool IsSeparator(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool IsQuote(char c) { return c == '\'' || c == '"'; }

// Whether a bare name or a JSON key names a secret. `shortAlone`: a short word (pwd, pass, auth)
// counts on its own too, as a JSON key does; on a command line PWD or auth alone is a folder or
// a subcommand.
bool IsSecretKey(std::string_view name, bool shortAlone);

}  // namespace dorv_lib::d_rules::redact
