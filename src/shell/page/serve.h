// Answering the web view's requests under our scheme from the embedded page: the path rules,
// the four lookups (any path that names no file gets the page), the content types, and the
// security policy on HTML answers only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "d_local/result.h"
#include "lib/context.h"

namespace dorv_shell {

// The scheme the page is served under, and its one origin.
inline constexpr std::string_view kScheme = "dorv";
inline constexpr std::string_view kOrigin = "dorv://localhost";

struct served_t {
  std::string key;  // the file that answers
  std::string body;
  std::string contentType;
  std::optional<std::string> policy;  // the Content-Security-Policy header, on HTML only
};

// The request path as the lookups take it: cut at the first "?" or "#", one trailing "/"
// removed, percent-escapes decoded (invalid UTF-8 becomes U+FFFD), one leading "/" removed;
// empty stands for "index.html".
std::string Page_Path(std::string_view requestPath);

// The keys tried for a path, in order: itself, with ".html", with "/index.html", the page.
std::vector<std::string> Page_Candidates(const std::string& path);

// The content type by the file's extension.
std::string Page_ContentType(std::string_view key);

// The policy with the page's script hash added to its script sources.
std::string Page_Policy(std::string_view policy, std::string_view scriptHash);

// The answer to one request; fails only when not even the page can be served.
dorv_lib::d_local::result_t<served_t> Page_Serve(const dorv_lib::appContext_t& context,
                                                 std::string_view requestPath);

}  // namespace dorv_shell
