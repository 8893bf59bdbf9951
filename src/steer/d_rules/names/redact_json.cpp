// The values of JSON keys that name a secret: {"password": "PW"} in a body, {'api_key': 'PW'} in
// a Python dict, {\"token\": \"PW\"} inside a shell's double quotes. A key is a quoted name and a
// colon at any level of the reading of quotes, and its value goes to its own closing quote.
#include <algorithm>
#include <array>
#include <utility>

#include "steer/d_rules/names/redact.h"
#include "steer/d_rules/names/redact_rules.h"
#include "steer/d_rules/names/utf8.h"

namespace dorv_lib::d_rules {

using redact::IsQuote;
using redact::IsSeparator;
using redact::kMask;

namespace {

// The letters before a Python string's quote: f'...', rb"...".
bool IsStringPrefix(char c) {
  const char l = utf8::AsciiLower(c);
  return l == 'f' || l == 'r' || l == 'b' || l == 'u';
}

// A JSON key is a name: no blanks, quotes or escapes in it.
bool IsKeyText(std::string_view key) {
  return !key.empty() && std::none_of(key.begin(), key.end(), [](char c) {
    return IsSeparator(c) || IsQuote(c) || c == '\\';
  });
}

// Whether a piece may hold a JSON key: a quote right before a colon ("password": or 'api_key':).
bool MayHoldKey(std::string_view piece) {
  for (size_t c = piece.find(':'); c != std::string_view::npos; c = piece.find(':', c + 1)) {
    if (c > 0 && IsQuote(piece[c - 1])) return true;
  }
  return false;
}

}  // namespace

size_t redactor_t::SkipBlanks(size_t at) const {
  while (at < text_.size() && IsSeparator(text_[at])) ++at;
  return at;
}

// The keys of the reading in jsonQuotes_ from `from`: each pair of quotes at one level.
void redactor_t::ScanJson(size_t from) {
  std::array<const quoteMark_t*, kQuoteLevels> open{};
  for (const quoteMark_t& m : jsonQuotes_->Marks()) {
    if (m.at < from) continue;  // inside a value already masked
    const quoteMark_t* opened = open[m.level];
    open[m.level] = m.opens ? &m : nullptr;
    if (!m.opens && opened != nullptr) from = JsonKey(*opened, m);
  }
}

// A secret key's colon, or its value, that the last text ended before.
size_t redactor_t::JsonPending() {
  const bool colon = jsonColonNext;
  const bool value = jsonValueNext;
  jsonColonNext = jsonValueNext = false;
  if (colon) return JsonColon(0, 0);
  if (!value) return 0;
  const size_t at = SkipBlanks(0);
  if (at == text_.size()) {
    jsonValueNext = true;
    return at;
  }
  return JsonValue(0, at);
}

// The string between `open` and `close`: where the scan goes on after it (and its value).
size_t redactor_t::JsonKey(const quoteMark_t& open, const quoteMark_t& close) {
  const std::string_view key = text_.substr(open.end, close.at - open.end);
  if (!IsKeyText(key) || !redact::IsSecretKey(key, true)) return close.end;
  return JsonColon(open.at, close.end);
}

// The colon after the secret key at `key`, looked for from `at`, and the value after it.
size_t redactor_t::JsonColon(size_t key, size_t at) {
  at = SkipBlanks(at);
  if (at == text_.size()) {
    jsonColonNext = true;  // it may be the next argument
    return at;
  }
  if (text_[at] != ':') return at;
  at = SkipBlanks(at + 1);
  if (at == text_.size()) {
    jsonValueNext = true;
    json_.push_back({key, at, at});
    return at;
  }
  return JsonValue(key, at);
}

// A secret key's value from `at`: a string (also f'...' or rb"...") masked to its own closing
// quote, or bare text up to "," "}" "]", a blank or a quote. An object or array is left to the
// scan, which masks the values of its own secret keys.
size_t redactor_t::JsonValue(size_t key, size_t at) {
  size_t q = at;
  while (q < at + 2 && q < text_.size() && IsStringPrefix(text_[q])) ++q;
  if (const quoteMark_t* open = jsonQuotes_->OpensAt(q)) {
    const quoteMark_t* close = jsonQuotes_->CloseOf(open->level, open->end);
    if (close == nullptr) {
      jsonOpen_ = true;  // the string goes on in the next argument
      json_.push_back({key, open->end, text_.size()});
      return text_.size();
    }
    json_.push_back({key, open->end, close->at});
    return close->end;
  }
  if (text_[at] == '{' || text_[at] == '[') {
    json_.push_back({key, at, at});
    return at;
  }
  const size_t quote = std::min(jsonQuotes_->NextAt(at), text_.size());
  size_t end = at;
  while (end < quote && !IsSeparator(text_[end]) && text_[end] != ',' && text_[end] != '}' &&
         text_[end] != ']') {
    ++end;
  }
  json_.push_back({key, at, end});
  return end;
}

// A JSON key and its value inside the piece [b, e), read on the piece's own: after a quote that
// the reading of the whole text pairs otherwise (an apostrophe in prose), {"token":"x"} is still
// a key and its value.
bool redactor_t::PieceJson(size_t b, size_t e) {
  const std::string_view piece = text_.substr(b, e - b);
  if (!MayHoldKey(piece)) return false;
  const std::string_view text = text_;
  const bool colonNext = std::exchange(jsonColonNext, false);
  const bool valueNext = std::exchange(jsonValueNext, false);
  const bool open = std::exchange(jsonOpen_, false);
  const size_t found = json_.size();
  text_ = piece;
  spareQuotes_.Read(piece);
  jsonQuotes_ = &spareQuotes_;
  ScanJson(0);
  text_ = text;
  // A value that goes on past the piece is left to the rules, which mask the pieces after a
  // word that names a secret.
  const bool goesOn = jsonColonNext || jsonValueNext || jsonOpen_;
  jsonColonNext = colonNext;
  jsonValueNext = valueNext;
  jsonOpen_ = open;
  if (goesOn) json_.resize(found);
  if (json_.size() == found) return false;
  for (size_t k = found; k < json_.size(); ++k) {
    json_[k] = {json_[k].key + b, json_[k].from + b, json_[k].to + b};
  }
  std::sort(json_.begin() + ptrdiff_t(jsonAt_), json_.end(),
            [](const jsonSpan_t& x, const jsonSpan_t& y) { return x.key < y.key; });
  return InJson(b, e);
}

// Whether the piece [b, e) holds a part of a secret key or its value.
bool redactor_t::InJson(size_t b, size_t e) {
  while (jsonAt_ < json_.size() && json_[jsonAt_].to <= b) ++jsonAt_;
  return jsonAt_ < json_.size() && json_[jsonAt_].key < e;
}

// Text [b, e) with the secret values of JSON keys in it masked.
void redactor_t::EmitJson(size_t b, size_t e, std::string& out) const {
  size_t at = b;
  for (size_t k = jsonAt_; k < json_.size() && json_[k].key < e; ++k) {
    const size_t from = std::max(json_[k].from, at);
    const size_t to = std::min(json_[k].to, e);
    if (from >= to) continue;
    out.append(text_.substr(at, from - at)).append(kMask);
    at = to;
  }
  out.append(text_.substr(at, e - at));
}

}  // namespace dorv_lib::d_rules
