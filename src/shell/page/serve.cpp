/*
 * Turns a request path into an answer from the embedded files. The path is normalised, expanded
 * into an ordered list of keys, and the first key that is both found and decoded wins. The content
 * type and the policy follow from that key, not from the path asked for.
 */
#include "shell/page/serve.h"

#include <vector>

#include "d_local/utf8.h"
#include "shell/page/assets.h"

namespace dorv_shell {
namespace {

using dorv_lib::d_local::result_t;

constexpr std::string_view kPage = "/index.html";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after the "%": "%41" gives 4 * 16 + 1 = 65, "A", while "%4"
    // or "%zz" is copied as it stands.
    int hi = i + 2 < s.size() && s[i] == '%' ? HexValue(s[i + 1]) : -1;
    int lo = hi >= 0 ? HexValue(s[i + 2]) : -1;
    if (lo < 0) {
      out += s[i];
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Repaired only once all bytes are joined, because one character may be spread over several
  // escapes.
  return dorv_lib::d_local::Utf8_Lossy(out);
}

bool EndsWith(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

}  // namespace

std::string Page_Path(std::string_view requestPath) {
  // Cut before decoding, so an escaped "%3F" stays part of the name. "/about/?x=1" becomes
  // "/about/", then "/about", then "about".
  requestPath = requestPath.substr(0, requestPath.find_first_of("?#"));
  if (EndsWith(requestPath, "/")) requestPath.remove_suffix(1);
  std::string path = PercentDecoded(requestPath);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path.empty() ? "index.html" : path;
}

std::vector<std::string> Page_Candidates(const std::string& path) {
  std::string key = "/" + path;
  return {key, key + ".html", key + "/index.html", std::string(kPage)};
}

std::string Page_ContentType(std::string_view key) {
  if (EndsWith(key, ".html")) return "text/html";
  if (EndsWith(key, ".js")) return "text/javascript";
  if (EndsWith(key, ".css")) return "text/css";
  if (EndsWith(key, ".woff2")) return "font/woff2";
  if (EndsWith(key, ".svg")) return "image/svg+xml";
  if (EndsWith(key, ".png")) return "image/png";
  return "application/octet-stream";
}

std::string Page_Policy(std::string_view policy, std::string_view scriptHash) {
  std::string out(policy);
  constexpr std::string_view kScriptSources = "script-src 'self'";
  auto at = out.find(kScriptSources);
  // The hash goes right after 'self', inside the same directive; without that exact text, or
  // without a hash, the policy is returned unchanged.
  if (at != std::string::npos && !scriptHash.empty()) {
    out.insert(at + kScriptSources.size(), " " + std::string(scriptHash));
  }
  return out;
}

result_t<served_t> Page_Serve(const dorv_lib::appContext_t& context, std::string_view requestPath) {
  for (const std::string& key : Page_Candidates(Page_Path(requestPath))) {
    const dorv_lib::asset_t* asset = Page_Find(context.assets, key);
    if (asset == nullptr) continue;
    auto body = Page_Decode(*asset);
    if (!body) continue;  // a damaged stream counts as a missing file
    // With "/missing.js" absent, the key here is "/index.html", so the answer is typed as HTML and
    // gets the policy.
    served_t served{key, std::move(*body), Page_ContentType(key), std::nullopt};
    if (EndsWith(key, ".html")) {
      served.policy = Page_Policy(context.securityPolicy, context.assets.scriptHash);
    }
    return result_t<served_t>::Ok(std::move(served));
  }
  return result_t<served_t>::Fail("the page is missing from this build");
}

}  // namespace dorv_shell
