#include "steer/d_rules/names/quoting.h"

#include <algorithm>
#include <array>

namespace dorv_lib::d_rules {

namespace {

inline bool IsQuoting(char c) { return c == '\'' || c == '"' || c == '\\'; }

bool HasQuoting(const std::vector<levelChar_t>& chars) {
  return std::any_of(chars.begin(), chars.end(), [](levelChar_t c) { return IsQuoting(c.c); });
}

// The characters of level 0: the text itself.
struct textChars_t {
  std::string_view text;
  size_t size() const { return text.size(); }
  levelChar_t operator[](size_t i) const { return {text[i], uint32_t(i), uint32_t(i + 1)}; }
};

// The characters of a deeper level, as the level above gave them.
struct levelChars_t {
  const std::vector<levelChar_t>& chars;
  size_t size() const { return chars.size(); }
  levelChar_t operator[](size_t i) const { return chars[i]; }
};

// Reads one level: the quotes it opens and closes go to `marks`; what they quote, and the text
// outside them without its escapes, goes to `inner`, the text of the next level.
template <class Chars>
class levelReader_t {
 public:
  levelReader_t(const Chars& chars, uint8_t level, bool code, std::vector<quoteMark_t>& marks,
                std::vector<levelChar_t>& inner)
      : chars_(chars), level_(level), code_(code), marks_(marks), inner_(inner) {}

  void Read() {
    for (size_t i = 0; i < chars_.size();) i += Step(i);
  }

 private:
  size_t Step(size_t i) {
    const levelChar_t c = chars_[i];
    if (quote_ == '\'') return InSingle(i, c);
    if (quote_ == '"') return InDouble(i, c);
    if (c.c == '\\' && i + 1 < chars_.size()) return Escape(c, chars_[i + 1]);
    if (c.c == '\'' || c.c == '"') {
      Mark(c, true);
      quote_ = c.c;
      return 1;
    }
    inner_.push_back(c);
    return 1;
  }

  // Inside '...' every character stands for itself to a shell, but '\'' is a quote of the next
  // level: the one way a shell writes a quote there (an agent's eval '...'). Code escapes with
  // a backslash there as inside "...".
  size_t InSingle(size_t i, levelChar_t c) {
    if (code_ && c.c == '\\' && i + 1 < chars_.size()) return Escape(c, chars_[i + 1]);
    if (c.c != '\'') {
      inner_.push_back(c);
      return 1;
    }
    if (!code_ && i + 3 < chars_.size() && chars_[i + 1].c == '\\' && chars_[i + 2].c == '\'' &&
        chars_[i + 3].c == '\'') {
      inner_.push_back({'\'', c.at, chars_[i + 3].end});
      return 4;
    }
    Mark(c, false);
    quote_ = 0;
    return 1;
  }

  // Inside "..." a backslash escapes only a quote, a backslash, "$" and "`".
  size_t InDouble(size_t i, levelChar_t c) {
    if (c.c == '\\' && i + 1 < chars_.size()) {
      const char next = chars_[i + 1].c;
      if (next == '"' || next == '\\' || next == '$' || next == '`') {
        return Escape(c, chars_[i + 1]);
      }
    }
    if (c.c == '"') {
      Mark(c, false);
      quote_ = 0;
      return 1;
    }
    inner_.push_back(c);
    return 1;
  }

  size_t Escape(levelChar_t slash, levelChar_t c) {
    inner_.push_back({c.c, slash.at, c.end});
    return 2;
  }

  void Mark(levelChar_t c, bool opens) { marks_.push_back({c.at, c.end, level_, opens}); }

  const Chars& chars_;
  const uint8_t level_;
  const bool code_;
  std::vector<quoteMark_t>& marks_;
  std::vector<levelChar_t>& inner_;
  char quote_ = 0;  // the quote open at this level, 0 for none
};

}  // namespace

void quotes_t::Read(std::string_view text, bool code) {
  marks_.clear();
  outer_.clear();
  const textChars_t chars{text};
  levelReader_t(chars, 0, code, marks_, outer_).Read();
  bool deeper = false;
  for (uint8_t level = 1; level < kQuoteLevels && HasQuoting(outer_); ++level) {
    inner_.clear();
    const levelChars_t above{outer_};
    levelReader_t(above, level, code, marks_, inner_).Read();
    outer_.swap(inner_);
    deeper = true;
  }
  if (deeper) {
    std::sort(marks_.begin(), marks_.end(),
              [](const quoteMark_t& a, const quoteMark_t& b) { return a.at < b.at; });
  }
}

namespace {

std::vector<quoteMark_t>::const_iterator From(const std::vector<quoteMark_t>& marks, size_t at) {
  return std::lower_bound(marks.begin(), marks.end(), at,
                          [](const quoteMark_t& m, size_t a) { return m.at < a; });
}

}  // namespace

const quoteMark_t* quotes_t::OpenAtEnd(size_t from, size_t to) const {
  std::array<const quoteMark_t*, kQuoteLevels> open{};
  for (auto m = From(marks_, from); m != marks_.end() && m->at < to; ++m) {
    open[m->level] = m->opens ? &*m : nullptr;
  }
  for (size_t level = kQuoteLevels; level > 0; --level) {
    if (open[level - 1] != nullptr) return open[level - 1];
  }
  return nullptr;
}

const quoteMark_t* quotes_t::CloseOf(uint8_t level, size_t from) const {
  for (auto m = From(marks_, from); m != marks_.end(); ++m) {
    if (m->level == level && !m->opens) return &*m;
  }
  return nullptr;
}

const quoteMark_t* quotes_t::OpensAt(size_t at) const {
  const auto m = From(marks_, at);
  return m != marks_.end() && m->at == at && m->opens ? &*m : nullptr;
}

size_t quotes_t::NextAt(size_t from) const {
  const auto m = From(marks_, from);
  return m == marks_.end() ? std::string_view::npos : m->at;
}

}  // namespace dorv_lib::d_rules
