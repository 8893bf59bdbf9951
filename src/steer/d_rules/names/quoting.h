// One reading of the quotes in a text, as a shell reads them, and again inside what they quote:
// the command given to bash -c or eval holds quotes of its own, and the JSON body or Python dict
// in it holds strings. Each level's quotes are read in the text of the level above with that
// level's quoting taken off, so the '\'' a shell writes for a quote inside '...' and the \" inside
// "..." are quotes one level down.
#pragma once

#include <cstddef>
#include <cstdint>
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
  char c = 0;
  uint32_t at = 0;
  uint32_t end = 0;
};

class quotes_t {
 public:
  // Reads the quotes of `text`, which starts with none open, as a shell does; or, with `code`,
  // as python or node do, where a backslash escapes a quote inside '...' too.
  void Read(std::string_view text, bool code = false);
  void Clear() { marks_.clear(); }

  // The quotes in order of position.
  const std::vector<quoteMark_t>& Marks() const { return marks_; }

  // The deepest quote that opens in [from, to) and is still open at `to`; nullptr if none.
  const quoteMark_t* OpenAtEnd(size_t from, size_t to) const;

  // The first quote at `level` that closes at or after `from`; nullptr if none does.
  const quoteMark_t* CloseOf(uint8_t level, size_t from) const;

  // The quote that opens exactly at `at`; nullptr if none does.
  const quoteMark_t* OpensAt(size_t at) const;

  // Where the first quote at or after `from` stands; npos if there is none.
  size_t NextAt(size_t from) const;

 private:
  std::vector<quoteMark_t> marks_;
  std::vector<levelChar_t> outer_;  // buffers for the text of a level, kept between reads
  std::vector<levelChar_t> inner_;
};

}  // namespace dorv_lib::d_rules
