// The values of JSON keys that name a secret: {"password": "PW"} in a body, {'api_key': 'PW'} in
// a Python dict, {\"token\": \"PW\"} inside a shell's double quotes, {password: "PW"} in
// JavaScript. A key is a quoted name and a colon at any level of the reading of quotes, or a bare
// name after "{" or ","; its value goes to its own closing quote, and each value of an array.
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

// What a key's name says of its value.
enum class keyKind_t : uint8_t {
  kNone,
  kSecret,  // a secret ("password", "api_key")
  kList,    // a list of secrets when it is an array ("tokens": ["a", "b"]), else a count
};

keyKind_t KindOfKey(std::string_view key) {
  if (redact::IsSecretKey(key, true)) return keyKind_t::kSecret;
  if (key.size() > 1 && utf8::AsciiLower(key.back()) == 's' &&
      redact::IsSecretKey(key.substr(0, key.size() - 1), true)) {
    return keyKind_t::kList;
  }
  return keyKind_t::kNone;
}

// The characters of a bare key of JavaScript (and of YAML's flow maps: api-key).
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool IsNameChar(char c) { return utf8::IsAsciiAlnum(c) || c == '_' || c == '$' || c == '-'; }

// Whether a piece may hold a JSON key: a quote right before a colon ("password": or 'api_key':).
bool MayHoldKey(std::string_view piece) {
  for (size_t c = piece.find(':'); c != std::string_view::npos; c = piece.find(':', c + 1)) {
    if (c > 0 && IsQuote(piece[c - 1])) return true;
  }
  return false;
}

}  // namespace

// The order of the spans: by key, and the values of one key (an array's) in their own order.
bool redactor_t::InOrder(const jsonSpan_t& x, const jsonSpan_t& y) {
  return x.key != y.key ? x.key < y.key : x.from < y.from;
}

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

// Keys of JavaScript objects (and of YAML's flow maps) written without quotes: {password: "x"},
// x({user: u, token: t}). A name right after "{" or ",", and a colon after it; the scan goes up to
// the names before `to`.
void redactor_t::ScanBareKeys(size_t to) {
  jsonQuotes_ = &quotes_;
  to = std::min(to, text_.size());
  size_t i = bareNext_;
  while (i < to) {
    if (!IsNameStart(text_[i]) || (i > 0 && IsNameChar(text_[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text_.size() && IsNameChar(text_[end])) ++end;
    size_t before = i;
    while (before > 0 && IsSeparator(text_[before - 1])) --before;
    const keyKind_t kind = KindOfKey(text_.substr(i, end - i));
    if (before > 0 && (text_[before - 1] == '{' || text_[before - 1] == ',') &&
        kind != keyKind_t::kNone) {
      const size_t found = json_.size();
      const size_t next = JsonColon(i, end, kind == keyKind_t::kList);
      if (json_.size() > found) end = std::max(end, next);  // on after its value
    }
    i = end;
  }
  bareNext_ = std::max(bareNext_, i);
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
  if ((shellScan_.quotes != nullptr || bareKeys_) && KeyWordBefore(e)) {
    const size_t found = json_.size();
    if (bareKeys_) {
      ReadQuotes();  // a bare key's value may be a quoted string
      ScanBareKeys(e);
    }
    ScanJson(shellScan_, e);
    if (codeScan_.quotes != nullptr) ScanJson(codeScan_, e);
    // Each scan finds its keys in order, and after the keys found before.
    std::sort(json_.begin() + ptrdiff_t(found), json_.end(), InOrder);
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
  const keyKind_t kind = IsKeyText(key) ? KindOfKey(key) : keyKind_t::kNone;
  if (kind == keyKind_t::kNone) return close.end;
  return JsonColon(open.at, close.end, kind == keyKind_t::kList);
}

// The colon after the secret key at `key`, looked for from `at`, and the value after it; with
// `listOnly`, a value only if it is an array.
size_t redactor_t::JsonColon(size_t key, size_t at, bool listOnly) {
  at = SkipBlanks(at);
  if (at == text_.size()) {
    jsonColonNext = !listOnly;  // it may be the next argument
    return at;
  }
  if (text_[at] != ':') return at;
  at = SkipBlanks(at + 1);
  if (at == text_.size()) {
    if (listOnly) return at;
    jsonValueNext = true;
    json_.push_back({key, at, at});
    return at;
  }
  if (text_[at] == '[') return JsonArray(key, at);
  return listOnly ? at : JsonValue(key, at);
}

// The values of an array under a secret key ({"tokens": ["a", "b"]}, [["a"]]), each masked as
// the key's value; an object in it is left to the scan, which masks the values of its own keys.
size_t redactor_t::JsonArray(size_t key, size_t at) {
  json_.push_back({key, at, at});
  size_t depth = 0;
  for (size_t i = at;;) {
    i = SkipBlanks(i);
    if (i == text_.size() || text_[i] == '{') return i;
    if (text_[i] == '[' || text_[i] == ']' || text_[i] == ',') {
      if (text_[i] == '[') ++depth;
      if (text_[i] == ']' && --depth == 0) return i + 1;
      ++i;
      continue;
    }
    const size_t next = JsonValue(key, i);
    if (next <= i) return i;
    i = next;
  }
}

// A secret key's value from `at`: a string (also f'...', rb"..." or a template string `...`)
// masked to its own closing quote, or bare text up to "," "}" "]", a blank or a quote. An object
// is left to the scan, which masks the values of its own secret keys.
size_t redactor_t::JsonValue(size_t key, size_t at) {
  size_t q = at;
  while (q < at + 2 && q < text_.size() && IsStringPrefix(text_[q])) ++q;
  if (q < text_.size() && text_[q] == '`') {
    const size_t close = ClosingTick(q + 1);
    json_.push_back({key, q + 1, close});
    return std::min(close + 1, text_.size());
  }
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
  if (text_[at] == '{') {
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
  if (!pieceQuotes_) pieceQuotes_ = std::make_unique<quotes_t>();
  pieceQuotes_->Read(piece);
  jsonScan_t scan{pieceQuotes_.get(), 0, 0, {}, 0};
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
  std::sort(json_.begin(), json_.end(), InOrder);
  return InJson(b, e);
}

// Whether the piece [b, e) holds a part of a secret key or its value.
bool redactor_t::InJson(size_t b, size_t e) {
  if (shellScan_.quotes == nullptr && !bareKeys_ && json_.empty()) return false;
  JsonUpTo(b, e);
  return !json_.empty() && json_.front().key < e;
}

// Text [b, e) with the secret values of JSON keys in it masked.
void redactor_t::EmitJson(size_t b, size_t e, std::string& out) {
  JsonUpTo(b, e);
  // Between the values the rules of a piece do not run: the password of an address and
  // well-known tokens there still go.
  std::string address;
  const auto between = [&out, &address](std::string_view text) {
    address.clear();
    if (redact::RedactAddress(text, address)) text = address;
    if (!redact::RedactEmbeddedTokens(text, out)) out.append(text);
  };
  size_t at = b;
  for (size_t k = 0; k < json_.size() && json_[k].key < e; ++k) {
    const size_t from = std::max(json_[k].from, at);
    const size_t to = std::min(json_[k].to, e);
    if (from >= to) continue;
    between(text_.substr(at, from - at));
    out.append(kMask);
    at = to;
  }
  between(text_.substr(at, e - at));
}

}  // namespace dorv_lib::d_rules
