// One reading of the quotes in a text, as a shell reads them, and again inside what they quote:
// the command given to bash -c or eval holds quotes of its own, and the JSON body or Python dict
// in it holds strings. Each level's quotes are read in the text of the level above with that
// level's quoting taken off, so the '\'' a shell writes for a quote inside '...' and the \" inside
// "..." are quotes one level down.
//
// Another user's process may fill its arguments with quotes, so the reading is one pass over the
// text, each level fed the characters of the level above as they come, and the questions asked
// of it search the quotes instead of walking them: the cost follows the length of the text, or of
// the part of it that is asked about.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dorv_lib::d_rules {

// Quotes are read this many levels deep: the text, a command inside its quotes, a string inside
// that command, and one more for a quote left open on the way ("don't").
constexpr uint8_t kQuoteLevels = 4;

// A quote that opens or closes, where it stands in the text: [at, end) is one character at its
// own level, written as "'" or "\"" at level 0, as "\\\"" or "'\\''" one level down, and so on.
struct quoteMark_t {
  uint32_t at = 0;
  uint32_t end = 0;
  uint8_t level = 0;
  bool opens = false;
};

// A character of one level's text and the stretch [at, end) of the text it is written as.
struct levelChar_t {
  uint32_t at = 0;
  uint32_t end = 0;
  char c = 0;
};

class quotes_t {
 public:
  // Starts a reading of `text`, which starts with none open, as a shell reads it; or, with
  // `code`, as python or node do, where a backslash escapes a quote inside '...' too. The text
  // is read as far as the questions below need: a caller that stops early pays for what it used.
  // The text must outlive the reading.
  void Start(std::string_view text, bool code = false);
  // Reads `text` whole.
  void Read(std::string_view text, bool code = false);
  // No text, and so no quotes.
  void Clear();

  // The quote with index `i` in order of position, if it stands before `to`; nullptr if not.
  // Valid until the next question.
  const quoteMark_t* MarkBefore(size_t i, size_t to) const {
    ReadTo(to);
    return i < marks_.size() && marks_[i].at < to ? &marks_[i] : nullptr;
  }

  // The deepest quote that opens in [from, to) and is still open at `to`.
  std::optional<quoteMark_t> OpenAtEnd(size_t from, size_t to) const;

  // The first quote at `level` that closes at or after `from`.
  std::optional<quoteMark_t> CloseOf(uint8_t level, size_t from) const;

  // The quote that opens exactly at `at`.
  std::optional<quoteMark_t> OpensAt(size_t at) const;

  // Where the first quote in [from, to) stands; `to` if there is none.
  size_t NextAt(size_t from, size_t to) const;

 private:
  // What one level has read so far: the quote open at it, and the characters held back until
  // the next ones tell what they are (a backslash and what it escapes, a ' that may begin '\'').
  struct level_t {
    char quote = 0;
    uint8_t held = 0;
    std::array<levelChar_t, 4> hold{};
  };

  // The reading so far is a cache of what the text holds: the questions read on as they need.
  void ReadTo(size_t to) const {
    if (to > settled_) ReadOn(to);
  }
  void ReadOn(size_t to) const;
  bool ReadMore() const;
  void Feed(uint8_t level, const levelChar_t& c) const;
  bool Waits(const level_t& l, char c) const;
  void Take(uint8_t level, const levelChar_t& c) const;
  void Settle(uint8_t level, bool last) const;
  size_t TakeHeld(uint8_t level, bool last) const;
  void Pass(uint8_t level, const levelChar_t& c) const;
  void Mark(uint8_t level, const levelChar_t& c, bool opens) const;

  std::string_view text_;
  bool code_ = false;
  // Every quote before `settled_` is known and in marks_; kEnded once the text is read whole.
  static constexpr size_t kEnded = SIZE_MAX;
  mutable size_t fed_ = 0;  // the text before it has been fed to level 0
  mutable size_t settled_ = kEnded;
  mutable std::array<level_t, kQuoteLevels> levels_{};
  mutable uint32_t holding_ = 0;  // a bit for each level that holds characters back
  // Each level's quotes in order of position (they open and close in turn), and all of them.
  mutable std::array<std::vector<quoteMark_t>, kQuoteLevels> byLevel_;
  mutable std::vector<quoteMark_t> marks_;
  // Where the last search in each level's quotes, and in all of them, ended.
  mutable std::array<size_t, kQuoteLevels + 1> hints_{};
};

}  // namespace dorv_lib::d_rules
