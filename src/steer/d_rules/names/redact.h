// The redaction machine behind Ru_Redact, fed one blank-separated piece at a time so that
// callers can keep argument boundaries or stop once they have enough text.
#pragma once

#include <string>
#include <string_view>

namespace dorv_lib::d_rules {

struct redactor_t {
  bool secretNext = false;  // the next non-empty piece is a secret value
  bool userNext = false;    // the next non-empty piece is the value of -u/--user: "user:password"
  bool quoteOpen = false;   // a secret value began inside a quote that is not closed yet
  bool joinedPassword = false;  // a program whose -p takes the password joined (mysql) was seen

  // Appends the redacted form of one piece (no blanks inside) to out.
  void Piece(std::string_view piece, std::string& out);

  // Appends the redacted form of a text to out; blanks, tabs and line breaks separate pieces.
  void Text(std::string_view text, std::string& out);
};

}  // namespace dorv_lib::d_rules
