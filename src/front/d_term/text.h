// What dorvctl writes on a terminal, for its reports (d_cli) and its bench (d_bench) alike: text
// layout for tables, where widths and cuts count Unicode scalar values, not bytes, and numbers
// print the way the reports' templates ask for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorv_lib::d_term {

// Number of Unicode scalar values in a UTF-8 text (a stray byte counts as one).
std::size_t Txt_Width(std::string_view text);

// The text padded with blanks on the right (left-aligned) or left (right-aligned) to `width`
// scalar values; a longer text is returned whole.
std::string Txt_Left(std::string_view text, std::size_t width);
std::string Txt_Right(std::string_view text, std::size_t width);

// A text of at most `width` scalar values unchanged; a longer one as its first width - 1
// scalar values followed by "…", so that it is exactly `width` long.
std::string Txt_Cut(std::string_view text, std::size_t width);

// A float with a fixed number of decimals ("{:.1}"), rounded from its exact value.
std::string Txt_Fixed(double value, int decimals);

// The shortest decimal that reads back as the same 32-bit float, in plain notation and without
// a trailing ".0" for whole values ("3", "2.5", "0.001").
std::string Txt_Short(float value);

// A text from outside (a process's name or command line, a rule's name) made safe to print on a
// terminal: control characters (C0, DEL, C1) become U+FFFD, so no escape sequence or line break
// of theirs reaches the screen. Invalid UTF-8 becomes U+FFFD too, and marks that reorder or hide
// text are written out as "\uXXXX".
std::string Txt_Safe(std::string_view text);

}  // namespace dorv_lib::d_term
