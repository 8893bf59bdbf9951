// The redaction machine behind Ru_Redact, fed one blank-separated piece at a time so that
// callers can keep argument boundaries or stop once they have enough text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "steer/d_rules/names/programs.h"

namespace dorv_lib::d_rules {

struct redactor_t {
  bool secretNext = false;  // the next non-empty piece is a secret value
  bool userNext = false;    // the next non-empty piece is the value of -u/--user: "user:password"
  bool quoteOpen = false;   // a secret value began inside a quote that is not closed yet
  bool wordNext = false;    // the lead was the word "password": a search term, unless a value
  bool passNext = false;    // the lead was an option named "pass": a pass number, or a password
  programArgs_t programs;   // a program that takes a password its own way (sshpass, zip)
  uint8_t pem = 0;          // where in a PEM block: 1 "-----BEGIN", 2 "PRIVATE", 3 the key
  bool jsonColonNext = false;  // a JSON key that names a secret ended the last piece, no colon
  bool jsonValueNext = false;  // a JSON key that names a secret and its colon ended the last piece
  uint8_t jsonQuote = 0;       // inside a secret JSON string: its quote_t (", \", ' or '\'')

  // Appends the redacted form of one piece (no blanks inside) to out.
  void Piece(std::string_view piece, std::string& out);

  // Appends the redacted form of a text to out; blanks, tabs and line breaks separate pieces.
  void Text(std::string_view text, std::string& out);

 private:
  // The lines of a private key between its "-----BEGIN ... PRIVATE KEY-----" and "-----END".
  bool Pem(std::string_view pre, std::string_view core, std::string_view post, std::string& out);
  void PemBody(std::string_view text, std::string& out);
  bool Header(std::string_view core, std::string_view post, bool opens, std::string& out);
  void Arm(std::string_view core);
  // The values of JSON keys that name a secret ({"password": "PW"}), also across pieces.
  bool Json(std::string_view piece, std::string& out);
  size_t JsonValue(std::string_view piece, size_t at, std::string& out);
};

}  // namespace dorv_lib::d_rules
