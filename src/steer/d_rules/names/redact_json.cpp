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

// The keys of a scan's reading, each a pair of quotes at one level, up to the quotes at `to`: a
// key that the piece ending at `to` holds closes before it, as no key holds a blank.
void redactor_t::ScanJson(jsonScan_t& scan, size_t to) {
  jsonQuotes_ = scan.quotes;
  while (const quoteMark_t* m = scan.quotes->MarkBefore(scan.next, to)) {
    ++scan.next;
    if (m->at < scan.from) continue;  // inside a value already masked
    const quoteMark_t mark = *m;
    const uint8_t bit = uint8_t(1u << mark.level);
    if (mark.opens) {
      scan.open[mark.level] = mark;
      scan.opened |= bit;
    } else if ((scan.opened & bit) != 0) {
      scan.opened &= uint8_t(~bit);
      scan.from = JsonKey(scan.open[mark.level], mark);
    }
  }
}

// Whether the text before `e` holds a word that a key naming a secret holds: until it does, no
// key before `e` names one, and the scans need not read its quotes yet. Looked for a stretch at a
// time, each overlapping the one before by a word's length.
bool redactor_t::KeyWordBefore(size_t e) {
  e = std::min(e, text_.size());
  if (keyWord_ || e <= keyWordsTo_) return keyWord_;
  constexpr size_t kOverlap = 9;  // the longest word, "credential", less one
  const size_t from = keyWordsTo_ > kOverlap ? keyWordsTo_ - kOverlap : 0;
  keyWord_ = redact::MayHoldSecretKey(text_.substr(from, e - from));
  keyWordsTo_ = e;
  return keyWord_;
}

// The spans that bear on [b, e): the scans brought up to `e`, in the order of the keys, and the
// spans that end before `b` let go, which no later piece needs.
void redactor_t::JsonUpTo(size_t b, size_t e) {
  if (shellScan_.quotes != nullptr && KeyWordBefore(e)) {
    const size_t found = json_.size();
    ScanJson(shellScan_, e);
    if (codeScan_.quotes != nullptr) ScanJson(codeScan_, e);
    // Each scan finds its keys in order, and after the keys found before.
    std::sort(json_.begin() + ptrdiff_t(found), json_.end(),
              [](const jsonSpan_t& x, const jsonSpan_t& y) { return x.key < y.key; });
  }
  if (!json_.empty()) {
    std::erase_if(json_, [b](const jsonSpan_t& span) { return span.to <= b; });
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
  if (const auto open = jsonQuotes_->OpensAt(q)) {
    const auto close = jsonQuotes_->CloseOf(open->level, open->end);
    if (!close) {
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
  size_t end = at;
  while (end < text_.size() && !IsSeparator(text_[end]) && text_[end] != ',' && text_[end] != '}' &&
         text_[end] != ']') {
    ++end;
  }
  end = jsonQuotes_->NextAt(at, end);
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
  pieceQuotes_.Read(piece);
  jsonScan_t scan{&pieceQuotes_, 0, 0, {}, 0};
  ScanJson(scan, piece.size());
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
  std::sort(json_.begin(), json_.end(),
            [](const jsonSpan_t& x, const jsonSpan_t& y) { return x.key < y.key; });
  return InJson(b, e);
}

// Whether the piece [b, e) holds a part of a secret key or its value.
bool redactor_t::InJson(size_t b, size_t e) {
  JsonUpTo(b, e);
  return !json_.empty() && json_.front().key < e;
}

// Text [b, e) with the secret values of JSON keys in it masked.
void redactor_t::EmitJson(size_t b, size_t e, std::string& out) {
  JsonUpTo(b, e);
  size_t at = b;
  for (size_t k = 0; k < json_.size() && json_[k].key < e; ++k) {
    const size_t from = std::max(json_[k].from, at);
    const size_t to = std::min(json_[k].to, e);
    if (from >= to) continue;
    out.append(text_.substr(at, from - at)).append(kMask);
    at = to;
  }
  out.append(text_.substr(at, e - at));
}

}  // namespace dorv_lib::d_rules
