#include "steer/d_rules/names/quoting.h"

#include <algorithm>

namespace dorv_lib::d_rules {

namespace {

constexpr bool IsQuoting(char c) { return c == '\'' || c == '"' || c == '\\'; }

// What follows the ' of '\'', the one way a shell writes a quote inside '...'.
constexpr std::array<char, 3> kQuoteInSingle = {'\\', '\'', '\''};

// A question that needs more of the text reads at least this much more, and half as much again
// as it has read, so that reading on costs no more than reading at once.
constexpr size_t kReadStep = 256;

using marks_t = std::vector<quoteMark_t>;

// The index of the first quote at or after `at`, searched for outward from `hint`, which is left
// there: the questions come piece by piece, each near the one before.
size_t From(const marks_t& marks, size_t& hint, size_t at) {
  const size_t n = marks.size();
  size_t lo = std::min(hint, n);
  size_t hi = lo;  // the answer is in [lo, hi]
  size_t step = 1;
  if (lo < n && marks[lo].at < at) {
    for (lo = hi = lo + 1; hi < n && marks[hi].at < at; step *= 2) {
      lo = hi + 1;
      hi = std::min(n, lo + step);
    }
  } else {
    for (; lo > 0 && marks[lo - 1].at >= at; step *= 2) {
      hi = lo - 1;
      lo = lo > step ? lo - step : 0;
    }
  }
  const auto first = std::lower_bound(marks.begin() + ptrdiff_t(lo), marks.begin() + ptrdiff_t(hi),
                                      at, [](const quoteMark_t& m, size_t a) { return m.at < a; });
  hint = size_t(first - marks.begin());
  return hint;
}

}  // namespace

void quotes_t::Start(std::string_view text, bool code) {
  text_ = text;
  code_ = code;
  fed_ = 0;
  settled_ = 0;
  levels_ = {};
  holding_ = 0;
  for (marks_t& marks : byLevel_) marks.clear();
  marks_.clear();
  hints_ = {};
}

void quotes_t::Clear() {
  if (text_.empty() && marks_.empty() && settled_ == kEnded) return;
  text_ = {};
  fed_ = 0;
  settled_ = kEnded;
  for (marks_t& marks : byLevel_) marks.clear();
  marks_.clear();
}

void quotes_t::Read(std::string_view text, bool code) {
  Start(text, code);
  ReadTo(text.size());
}

// Reads until every quote that stands before `to` is known, and a step further: questions come
// piece by piece, and each read costs a little of its own.
void quotes_t::ReadOn(size_t to) const {
  const auto heldBefore = [this](size_t at) {
    for (uint8_t level = 0; level < kQuoteLevels; ++level) {
      if (levels_[level].held > 0 && levels_[level].hold[0].at < at) return true;
    }
    return false;
  };
  const size_t stop = std::min(std::max(to, fed_ + kReadStep), text_.size());
  size_t i = fed_;
  // A character held back before `to` may yet become a quote: read on until it is told.
  while (i < stop || (i < text_.size() && heldBefore(to))) {
    const char c = text_[i];
    // A character that is neither a quote nor a backslash stands for itself at every level:
    // only a level that holds characters back needs it, to tell what they are.
    if (holding_ != 0 || IsQuoting(c)) {
      const levelChar_t one{uint32_t(i), uint32_t(i + 1), c};
      Feed(0, one);
    }
    ++i;
  }
  fed_ = i;
  if (fed_ < text_.size()) {
    settled_ = fed_;
    for (const level_t& l : levels_) {
      if (l.held > 0) settled_ = std::min<size_t>(settled_, l.hold[0].at);
    }
  } else {
    for (uint8_t level = 0; level < kQuoteLevels; ++level) Settle(level, true);
    settled_ = kEnded;
  }
}

bool quotes_t::ReadMore() const {
  if (settled_ == kEnded) return false;
  ReadOn(fed_ + std::max(kReadStep, fed_ / 2));
  return true;
}

// A quote found: a level finds its quotes in order of position, and the levels nearly so (a
// level that holds characters back passes them on late), so each goes in among the last few.
// No quote ever goes in before one that stands before the settled part.
void quotes_t::Mark(uint8_t level, const levelChar_t& c, bool opens) const {
  const quoteMark_t m{c.at, c.end, level, opens};
  byLevel_[level].push_back(m);
  size_t i = marks_.size();
  marks_.push_back(m);
  for (; i > 0 && marks_[i - 1].at > m.at; --i) marks_[i] = marks_[i - 1];
  marks_[i] = m;
}

void quotes_t::Feed(uint8_t level, const levelChar_t& c) const {
  level_t& l = levels_[level];
  if (l.held == 0 && !Waits(l, c.c)) {
    Take(level, c);
    return;
  }
  l.hold[l.held++] = c;
  holding_ |= 1u << level;
  Settle(level, false);
}

// Whether the level must see the characters after `c` to tell what it is: a backslash that may
// escape the next one, and a ' inside '...' that may begin '\''.
bool quotes_t::Waits(const level_t& l, char c) const {
  if (c == '\\') return l.quote != '\'' || code_;
  return c == '\'' && l.quote == '\'' && !code_;
}

// Reads a character that needs none after it to tell what it is.
void quotes_t::Take(uint8_t level, const levelChar_t& c) const {
  level_t& l = levels_[level];
  if (l.quote == 0 && (c.c == '\'' || c.c == '"')) {
    Mark(level, c, true);
    l.quote = c.c;
  } else if (l.quote != 0 && c.c == l.quote) {
    Mark(level, c, false);
    l.quote = 0;
  } else {
    Pass(level, c);
  }
}

// Reads what the level holds as far as it can tell; `last`: the text has ended.
void quotes_t::Settle(uint8_t level, bool last) const {
  level_t& l = levels_[level];
  while (l.held > 0) {
    const size_t used = TakeHeld(level, last);
    if (used == 0) return;
    std::copy(l.hold.begin() + used, l.hold.begin() + l.held, l.hold.begin());
    l.held = uint8_t(l.held - used);
  }
  holding_ &= ~(1u << level);
}

// Reads the first character the level holds: how many of the held characters it took, 0 when
// the characters after it are needed to tell. Outside quotes a backslash escapes the next
// character; inside "..." only a quote, a backslash, "$" and "`". Inside '...' every character
// stands for itself to a shell, but '\'' is a quote of the next level: the one way a shell
// writes a quote there (an agent's eval '...'). Code escapes with a backslash there as inside
// "...".
size_t quotes_t::TakeHeld(uint8_t level, bool last) const {
  level_t& l = levels_[level];
  const levelChar_t c = l.hold[0];
  if (c.c == '\\' && (l.quote != '\'' || code_)) {
    if (l.held < 2) {
      if (!last) return 0;
      Pass(level, c);  // a backslash at the end stands for itself
      return 1;
    }
    const char next = l.hold[1].c;
    if (l.quote == '"' && next != '"' && next != '\\' && next != '$' && next != '`') {
      Pass(level, c);
      return 1;
    }
    Pass(level, {c.at, l.hold[1].end, next});
    return 2;
  }
  if (l.quote == 0 && (c.c == '\'' || c.c == '"')) {
    Mark(level, c, true);
    l.quote = c.c;
    return 1;
  }
  if (l.quote == 0 || c.c != l.quote) {
    Pass(level, c);
    return 1;
  }
  if (l.quote == '\'' && !code_) {
    size_t same = 1;
    while (same < l.held && l.hold[same].c == kQuoteInSingle[same - 1]) ++same;
    if (same == l.hold.size()) {
      Pass(level, {c.at, l.hold[3].end, '\''});
      return same;
    }
    if (same == l.held && !last) return 0;
  }
  Mark(level, c, false);
  l.quote = 0;
  return 1;
}

// A character of the level's text goes to the next level's text.
void quotes_t::Pass(uint8_t level, const levelChar_t& c) const {
  const uint8_t next = uint8_t(level + 1);
  if (next == kQuoteLevels) return;
  if (IsQuoting(c.c) || (holding_ >> next) != 0) Feed(next, c);
}

std::optional<quoteMark_t> quotes_t::OpenAtEnd(size_t from, size_t to) const {
  ReadTo(to);
  for (size_t level = kQuoteLevels; level > 0; --level) {
    // The level's last quote before `to`: open at `to` if it opens.
    const marks_t& marks = byLevel_[level - 1];
    const size_t m = From(marks, hints_[level - 1], to);
    if (m == 0) continue;
    const quoteMark_t& last = marks[m - 1];
    if (last.opens && last.at >= from) return last;
  }
  return std::nullopt;
}

std::optional<quoteMark_t> quotes_t::CloseOf(uint8_t level, size_t from) const {
  ReadTo(from);
  for (;;) {
    const marks_t& marks = byLevel_[level];
    size_t m = From(marks, hints_[level], from);
    // A level's quotes open and close in turn: one that opens closes with the next.
    if (m < marks.size() && marks[m].opens) ++m;
    if (m < marks.size()) return marks[m];
    if (!ReadMore()) return std::nullopt;
  }
}

std::optional<quoteMark_t> quotes_t::OpensAt(size_t at) const {
  ReadTo(at + 1);
  const size_t m = From(marks_, hints_.back(), at);
  if (m < marks_.size() && marks_[m].at == at && marks_[m].opens) return marks_[m];
  return std::nullopt;
}

size_t quotes_t::NextAt(size_t from, size_t to) const {
  ReadTo(to);
  const size_t m = From(marks_, hints_.back(), from);
  return m < marks_.size() && marks_[m].at < to ? marks_[m].at : to;
}

}  // namespace dorv_lib::d_rules
