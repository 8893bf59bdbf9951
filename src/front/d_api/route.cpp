/*
 * Turns the path and query of a POST into a change, and builds the token text and the whole
 * answers of the local API. Api_Route splits the query at each '&', takes the first part with the
 * wanted prefix and compares or reads what follows; a request it does not recognise gives none.
 * The functions keep no state between calls and touch no socket.
 */
#include "front/d_api/route.h"

#include <vector>

#include "d_local/decimal.h"

namespace dorv_lib::d_api {
namespace {

// An empty query gives no parts, but empty parts inside one are kept: "on=1&&x" gives "on=1", ""
// and "x". The views point into the caller's query and must not outlive its characters.
std::vector<std::string_view> SplitParts(std::string_view query) {
  std::vector<std::string_view> parts;
  if (query.empty()) return parts;
  for (;;) {
    std::size_t amp = query.find('&');
    parts.push_back(query.substr(0, amp));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parts;
}

// The first part, in order, that begins with the prefix (the prefix alone counts).
std::optional<std::string_view> FirstWith(const std::vector<std::string_view>& parts,
                                          std::string_view prefix) {
  for (std::string_view part : parts) {
    if (part.starts_with(prefix)) return part;
  }
  return std::nullopt;
}

}  // namespace

std::optional<change_t> Api_Route(std::string_view path, std::string_view query) {
  std::vector<std::string_view> parts = SplitParts(query);
  if (path == "/quit") {
    if (query.empty()) return change_t{changeQuit_t{}};
    return std::nullopt;
  }
  if (path == "/focus") {
    auto on = FirstWith(parts, "on=");
    // The first "on=" part decides and must match whole, so "on=10" and "on=2&on=1" both give
    // none.
    if (on == "on=1") return change_t{changeFocus_t{true}};
    if (on == "on=0") return change_t{changeFocus_t{false}};
    return std::nullopt;
  }
  if (path == "/reserve") {
    auto n = FirstWith(parts, "n=");
    if (!n) return std::nullopt;
    auto value = d_local::Dec_ReadU32(n->substr(2));
    if (!value) return std::nullopt;
    return change_t{changeReserve_t{*value}};
  }
  if (path == "/steering") {
    auto on = FirstWith(parts, "on=");
    auto forPart = FirstWith(parts, "for=");
    if (on == "on=1") {
      if (forPart) return std::nullopt;
      return change_t{changeSteering_t{true, std::nullopt}};
    }
    if (on == "on=0") {
      if (!forPart) return change_t{changeSteering_t{false, std::nullopt}};
      auto secs = d_local::Dec_ReadU32(forPart->substr(4));
      // "on=0&for=60" gives 60; a zero or unreadable `for` refuses the request rather than
      // counting as no `for`.
      if (!secs || *secs == 0) return std::nullopt;
      return change_t{changeSteering_t{false, *secs}};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string Api_TokenText(const unsigned char (&bytes)[24]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(48);
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return text;
}

bool Api_TokenMatches(std::string_view value, std::string_view token) {
  if (value.size() != token.size()) return false;
  // Differences are gathered and judged only after the loop, so the time taken does not show how
  // many leading bytes matched.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned char>(value[i] ^ token[i]);
  }
  return diff == 0;
}

std::string Api_Answer(std::string_view status, std::string_view body) {
  std::string answer = "HTTP/1.1 ";
  answer += status;
  answer += "\r\nContent-Type: application/json\r\nContent-Length: ";
  answer += std::to_string(body.size());
  answer += "\r\nConnection: close\r\n\r\n";
  answer += body;
  return answer;
}

}  // namespace dorv_lib::d_api
