// The redaction machine behind Ru_Redact, fed a text or one argument at a time so that callers
// can keep argument boundaries or stop once they have enough text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "steer/d_rules/names/programs.h"
#include "steer/d_rules/names/quoting.h"

namespace dorv_lib::d_rules {

// Where a secret value that goes on past the piece it starts in ends.
struct valueEnd_t {
  enum kind_t : uint8_t {
    kNone,
    kQuote,     // where the quote at `level` closes
    kArg,       // where the argument ends
    kEndQuote,  // at a piece that ends in quotes: the reading pairs the quote before the value
                // otherwise, as in the nested 'tool --password 'a b'' split into arguments
    kEscaped,   // at a piece whose end no backslash escapes (correct\ horse\ battery)
    kUntil,     // at `until`: the closing backtick of a template string (`a b`)
  };
  kind_t kind = kNone;
  uint8_t level = 0;
  size_t until = 0;
};

struct redactor_t {
  bool secretNext = false;  // the next non-empty piece is a secret value
  bool userNext = false;    // the next non-empty piece is the value of -u/--user: "user:password"
  bool wordNext = false;    // the lead was the word "password": a search term, unless a value
  bool passNext = false;    // the lead was an option named "pass": a pass number, or a password
  bool sepNext = false;     // the lead was a name without "=" or ":": one may stand apart
  bool authNext = false;    // the lead was --auth: "user:password", or a token alone
  bool declNext = false;    // the last piece was let, const or var: a name in code follows
  programArgs_t programs;   // a program that takes a password its own way (sshpass, zip)
  uint8_t pem = 0;          // where in a PEM block: 1 "-----BEGIN", 2 "PRIVATE", 3 the key
  bool jsonColonNext = false;  // the last text ended with a JSON key that names a secret
  bool jsonValueNext = false;  // ... or with such a key and its colon
  valueEnd_t valueEnd;         // a secret value under way: the pieces up to its end go
  valueEnd_t leadEnd;          // where the value announced by the last piece ends, if quotes say
  bool codeNext = false;       // the next argument is a shell's command (bash -c)

  // Appends the redacted form of a text to out; blanks, tabs and line breaks separate pieces.
  // What is appended only grows piece by piece, so a caller that shows no more than `enough`
  // bytes of out may stop it there: the pieces after the one that makes out longer are left
  // out, and the machine must not be fed again.
  void Text(std::string_view text, std::string& out, size_t enough = std::string::npos);

  // Appends the redacted form of one argument of a process to out: unless it is code given
  // inline, the argument is one value, as if it stood in quotes of its own.
  void Arg(std::string_view arg, std::string& out, size_t enough = std::string::npos);

 private:
  // What the rules found inside a piece.
  enum class found_t : uint8_t {
    kNothing,  // no secret; the piece may name one that the next piece holds
    kWord,     // a secret that is one word: a token, the password in an address
    kValue,    // a value masked to the end of the piece, which may go on past it (A=two words)
    kLead,     // a lead whose value follows ("Authorization:", "Authorization: Bearer")
  };
  // A piece of the text, [b, e), split into its leading quotes, its core and its trailing quotes.
  struct piece_t {
    size_t b = 0;
    size_t e = 0;
    std::string_view pre, core, post;
    size_t CoreAt() const { return b + pre.size(); }
  };
  // A JSON key that names a secret, its string starting at `key`, and its value [from, to).
  struct jsonSpan_t {
    size_t key = 0;
    size_t from = 0;
    size_t to = 0;
  };

  // A scan for JSON keys along one reading of the text, as far as the pieces have come.
  struct jsonScan_t {
    const quotes_t* quotes = nullptr;  // none: no scan
    size_t next = 0;                   // the index of the next quote to look at
    size_t from = 0;                   // quotes before it stand inside a value already found
    std::array<quoteMark_t, kQuoteLevels> open{};  // the quote open at each level, if
    uint8_t opened = 0;                            // the bit of its level is set
  };

  std::string_view text_;  // the text or argument at hand
  bool wholeArg_ = false;  // it is an argument that is one value
  bool quoted_ = false;    // it holds quotes, and their reading has started in quotes_
  quotes_t quotes_;        // its quotes as a shell reads them
  // As code reads them, and one piece's read on its own: made when first needed, as few texts
  // need them.
  std::unique_ptr<quotes_t> codeQuotes_;
  std::unique_ptr<quotes_t> pieceQuotes_;
  jsonScan_t shellScan_;   // the JSON keys along quotes_
  jsonScan_t codeScan_;    // ... and along codeQuotes_, when the text holds a backslash
  bool codeNext_ = false;  // the last piece was eval or -c: the next one may open quoted code
  size_t codeQuoteAt_ = std::string_view::npos;  // where the quote around such code opens
  const quotes_t* jsonQuotes_ = nullptr;         // the reading the JSON scan at hand runs on
  size_t keyWordsTo_ = 0;         // the text before it has been looked at for the words of keys
  bool keyWord_ = false;          // ... and holds one
  bool bareKeys_ = false;         // it holds a "{": keys without quotes may stand in it
  size_t bareNext_ = 0;           // the scan for them has come up to here
  std::vector<jsonSpan_t> json_;  // the spans not yet passed, in the order of their keys
  bool jsonOpen_ = false;         // a span is a string that the text ends inside

  void Read(std::string_view text, bool wholeArg, std::string& out, size_t enough);
  void ReadQuotes();
  void Piece(size_t b, size_t e, std::string& out);
  void Rules(const piece_t& p, std::string& out);
  void InPiece(const piece_t& p, bool userValue, bool authValue, bool declared, std::string& out);
  found_t MaskCore(std::string_view core, bool userValue, bool authValue, std::string& out);
  void Value(const piece_t& p, std::string& out);
  void GoOn(size_t from, size_t e, std::string& out);
  void GoOnQuoted(size_t from, size_t e, std::string& out);
  size_t AfterValue(size_t at, size_t e, std::string& out);
  bool EscapesBlank(size_t e) const;
  size_t ClosingTick(size_t from) const;
  void KeepLead(const piece_t& p);
  valueEnd_t GoesOn(const piece_t& p) const;
  valueEnd_t AfterName(const piece_t& p) const;
  bool GluedToValue(size_t at) const;
  // The lines of a private key between its "-----BEGIN ... PRIVATE KEY-----" and "-----END".
  bool Pem(std::string_view pre, std::string_view core, std::string_view post, std::string& out);
  void PemBody(std::string_view text, std::string& out);
  void WatchPem(size_t b, size_t e);
  found_t Header(std::string_view core, std::string& out);
  void Arm(std::string_view core, bool declared);
  // The values of JSON keys that name a secret ({"password": "PW"}), at every level of quoting.
  void ScanJson(jsonScan_t& scan, size_t to);
  void JsonUpTo(size_t b, size_t e);
  bool KeyWordBefore(size_t e);
  size_t JsonPending();
  size_t JsonKey(const quoteMark_t& open, const quoteMark_t& close);
  size_t JsonColon(size_t key, size_t at, bool listOnly = false);
  size_t JsonArray(size_t key, size_t at);
  size_t JsonValue(size_t key, size_t at);
  void ScanBareKeys(size_t to);
  static bool InOrder(const jsonSpan_t& x, const jsonSpan_t& y);
  bool InJson(size_t b, size_t e);
  bool PieceJson(size_t b, size_t e);
  void EmitJson(size_t b, size_t e, std::string& out);
  size_t SkipBlanks(size_t at) const;
};

}  // namespace dorv_lib::d_rules
