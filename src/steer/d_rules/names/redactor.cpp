// The redaction machine: a text or an argument read piece by piece, with the rules of
// redact_rules.h. A value goes whole, to its end in its own quoting: the close of the quote it
// starts in (as quoting.h reads quotes), the end of an argument that is one value, or the end of
// its word.
#include <algorithm>
#include <array>

#include "steer/d_rules/names/names.h"
#include "steer/d_rules/names/redact.h"
#include "steer/d_rules/names/redact_rules.h"
#include "steer/d_rules/names/utf8.h"

namespace dorv_lib::d_rules {

using namespace redact;

namespace {

// What a character is to the loop that splits a text into pieces: looked up in one step.
enum class charKind_t : uint8_t { kPlain, kSeparator, kQuoting, kBrace };
constexpr std::array<charKind_t, 256> kCharKinds = [] {
  std::array<charKind_t, 256> kinds{};
  for (size_t c = 0; c < kinds.size(); ++c) {
    if (IsSeparator(char(c))) kinds[c] = charKind_t::kSeparator;
    if (c == '\'' || c == '"' || c == '\\') kinds[c] = charKind_t::kQuoting;
  }
  kinds['{'] = charKind_t::kBrace;
  return kinds;
}();

// An option after which an argument is a shell's command (bash -c, bash -lc, pwsh -Command,
// cmd /c): its values end where the command's own words and quotes end, not with the argument.
// Not -e: it is code for node or perl, but docker run -e takes NAME=value.
bool IsCodeOption(std::string_view a) {
  if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) return false;
  if (a == "/c" || a == "/C" || utf8::AsciiEquals(a, "-command")) return true;
  if (a[0] != '-' || a.back() != 'c') return false;
  return std::all_of(a.begin() + 1, a.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The end of a value under way at the end of an argument, for the next argument, which is read
// on its own: a quote left open can only be told there by the piece that ends in quotes.
valueEnd_t AfterArg(valueEnd_t end) {
  if (end.kind == valueEnd_t::kArg || end.kind == valueEnd_t::kEscaped ||
      end.kind == valueEnd_t::kUntil) {
    return {};
  }
  if (end.kind == valueEnd_t::kQuote) return {valueEnd_t::kEndQuote, 0};
  return end;
}

// Whether what was appended for a piece ends with the mask, before its trailing quotes: the
// value reached the end of the piece and may go on past it.
bool MaskedToEnd(std::string_view out, std::string_view post) {
  return out.size() >= post.size() + kMask.size() &&
         out.substr(out.size() - post.size() - kMask.size(), kMask.size()) == kMask;
}

// A name in code: os.environ['API_KEY'], ENV["TOKEN"].
std::string_view CodeName(std::string_view name) {
  while (!name.empty() && (name.back() == ']' || IsQuote(name.back()))) name.remove_suffix(1);
  return name;
}

// Where "-----BEGIN" ends in a piece, or 0 when there is none. One pass without a search call:
// this runs on every piece of every command line.
size_t PemBeginEnd(std::string_view core) {
  constexpr std::string_view kBegin = "BEGIN";
  size_t dashes = 0;
  for (size_t i = 0; i < core.size(); ++i) {
    if (core[i] == '-') {
      ++dashes;
    } else if (dashes >= 5 && core.substr(i).starts_with(kBegin)) {
      return i + kBegin.size();
    } else {
      dashes = 0;
    }
  }
  return 0;
}

}  // namespace

// Text inside a private key's block: masked up to its "-----END", which ends the block.
void redactor_t::PemBody(std::string_view text, std::string& out) {
  const size_t end = text.find("-----END");
  if (end == std::string_view::npos) {
    if (!text.empty()) out.append(kMask);
    return;
  }
  if (end > 0) out.append(kMask);
  out.append(text.substr(end));
  pem = 0;
}

bool redactor_t::Pem(std::string_view pre, std::string_view core, std::string_view post,
                     std::string& out) {
  size_t from = 0;
  if (pem == 0) {
    from = PemBeginEnd(core);
    if (from == 0) return false;
    pem = 1;
  }
  if (pem < 3 && from == 0 && core.find("-----") == std::string_view::npos &&
      !std::all_of(core.begin(), core.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    pem = 0;  // no header after all: the piece is an ordinary one
    return false;
  }
  secretNext = false;
  out.append(pre);
  if (pem == 3) {
    PemBody(core, out);
  } else {
    // The header: "-----BEGIN", its words, "KEY-----"; only a private key's body is hidden.
    const size_t close = core.find("-----", from);
    if (core.substr(from, close == std::string_view::npos ? close : close - from).find("PRIVATE") !=
        std::string_view::npos) {
      pem = 2;
    }
    if (close == std::string_view::npos) {
      out.append(core);
    } else {
      out.append(core.substr(0, close + 5));
      pem = pem == 2 ? 3 : 0;
      if (pem == 3) {
        PemBody(core.substr(close + 5), out);
      } else {
        out.append(core.substr(close + 5));
      }
    }
  }
  out.append(post);
  return true;
}

// A piece that a value or a JSON body took as it is still tells where a private key's block
// begins and ends, so that the pieces of its body after it are masked.
void redactor_t::WatchPem(size_t b, size_t e) {
  const std::string_view piece = text_.substr(b, e - b);
  if (pem == 0 && piece.find("-----") == std::string_view::npos) return;
  const size_t lead = QuoteRunEnd(piece);
  const size_t tail = QuoteRunStart(piece, lead);
  const bool next = secretNext;
  std::string unused;
  Pem(piece.substr(0, lead), piece.substr(lead, tail - lead), piece.substr(tail), unused);
  secretNext = next;
}

// A value lead ("Authorization:", "X-Api-Key:"), joined to its value or not.
redactor_t::found_t redactor_t::Header(std::string_view core, std::string& out) {
  const size_t end = HeaderLeadEnd(core);
  if (end == std::string_view::npos) return found_t::kNothing;
  size_t v = end;  // Authorization:"Bearer x" as a shell line writes it
  while (v < core.size() && IsQuote(core[v])) ++v;
  const std::string_view value = core.substr(v);
  if (value.empty() || IsSchemeWord(value)) {
    out.append(core);  // the value, or the scheme and then the value, follows
    secretNext = true;
    return found_t::kLead;
  }
  out.append(core.substr(0, v)).append(kMask);
  secretNext = ContinuesValue(core);
  return found_t::kValue;
}

// A piece left as it is: whether it names a secret, so that the next piece is the value
// (--token, PASSWORD, aws_secret_access_key, "password:", API_KEY =, os.environ['API_KEY'] =,
// Authorization:, and after let, const or var any name a key may have: let token = ...).
void redactor_t::Arm(std::string_view core, bool declared) {
  std::string_view name = core;
  if (name.size() > 1 && (name.ends_with(':') || name.ends_with('='))) name.remove_suffix(1);
  size_t h = 0;
  while (h < name.size() && name[h] == '-') ++h;
  bool named = false;
  // --no-auth, --no-password: a switch that takes no value
  const bool negated = utf8::AsciiStartsWith(name.substr(h), "no-");
  if (name.find('=') == std::string_view::npos && !negated) {
    named = h > 0 ? name.size() - h > 1 && Ru_IsSecretName(name) && !IsUserOption(name)
                  : IsSecretWord(CodeName(name)) || (declared && IsSecretKey(name, true));
  }
  bool valueLead = false;
  if (core.ends_with(':') || core.size() == 6) {  // the leads: "Cookie:", ..., and "Bearer"
    for (std::string_view lead : Ru_ValueLeads) {
      if (utf8::AsciiEquals(core, lead)) valueLead = true;
    }
  }
  secretNext = named || valueLead;
  userNext = IsUserOption(core);
  authNext = core.size() == 6 && utf8::AsciiEquals(core, "--auth");
  declNext = core.size() <= 5 && (core == "let" || core == "const" || core == "var");
  wordNext = named && h == 0 && (name == "password" || name == "passphrase");
  sepNext = named && name.size() == core.size();  // API_KEY = "x", not password: = x
  passNext = named && h > 0 && utf8::AsciiEquals(name.substr(h), "pass");
}

void redactor_t::Text(std::string_view text, std::string& out, size_t enough) {
  Read(text, false, out, enough);
}

void redactor_t::Arg(std::string_view arg, std::string& out, size_t enough) {
  const bool code = codeNext;
  codeNext = IsCodeOption(arg);
  Read(arg, !code, out, enough);
  valueEnd = AfterArg(valueEnd);
  leadEnd = AfterArg(leadEnd);
  if (jsonOpen_) valueEnd = {valueEnd_t::kEndQuote, 0};
}

void redactor_t::Read(std::string_view text, bool wholeArg, std::string& out, size_t enough) {
  text_ = text;
  wholeArg_ = wholeArg;
  codeQuoteAt_ = std::string_view::npos;
  quotes_.Clear();
  shellScan_ = {};
  codeScan_ = {};
  keyWordsTo_ = 0;
  keyWord_ = false;
  bareKeys_ = false;
  bareNext_ = 0;
  json_.clear();
  jsonOpen_ = false;
  quoted_ = false;
  if (jsonColonNext || jsonValueNext) ReadQuotes();
  // Pieces are separated by blanks; a tab or a line break separates too, so that a value after
  // "--token<TAB>" is seen as the next piece. Every separator is kept as it was. Most arguments
  // hold no quote at all, so the quotes are read when the first one comes: the pieces before it
  // have none to take into account.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const charKind_t kind = kCharKinds[uint8_t(text[i])];
    if (kind == charKind_t::kPlain) continue;
    if (kind == charKind_t::kQuoting) {
      ReadQuotes();
      continue;
    }
    if (kind == charKind_t::kBrace) {
      bareKeys_ = true;  // keys without quotes follow a "{", in this piece or later ones
      continue;
    }
    Piece(start, i, out);
    out.push_back(text[i]);
    start = i + 1;
    if (out.size() > enough) return;
  }
  Piece(start, text.size(), out);
  // The keys the scans meet at the very end (a value that goes on in the next argument).
  JsonUpTo(text.size(), text.size());
}

// Starts the reading of the text's quotes, and the scans for JSON keys along it: both go on as
// far as the pieces need.
void redactor_t::ReadQuotes() {
  if (quoted_) return;
  quoted_ = true;
  quotes_.Start(text_);
  jsonQuotes_ = &quotes_;
  const size_t from = JsonPending();
  shellScan_ = {&quotes_, 0, from, {}, 0};
  // Code given to python or node escapes a quote inside '...' with a backslash ('it\'s'), which
  // a shell reads otherwise: the keys of its dicts and objects are looked for as code reads them.
  if (text_.find('\\') == std::string_view::npos) return;
  if (!codeQuotes_) codeQuotes_ = std::make_unique<quotes_t>();
  codeQuotes_->Start(text_, true);
  codeScan_ = {codeQuotes_.get(), 0, from, {}, 0};
}

void redactor_t::Piece(size_t b, size_t e, std::string& out) {
  if (valueEnd.kind != valueEnd_t::kNone) {
    GoOn(b, e, out);
    WatchPem(b, e);
    return;
  }
  // A private key's block, from the piece it begins in, is the key's whatever it looks like.
  if (pem == 0 && (InJson(b, e) || (quoted_ && PieceJson(b, e))) &&
      PemBeginEnd(text_.substr(b, e - b)) == 0) {
    // A JSON key and its value; the key's word ("password") arms none of the rules below.
    EmitJson(b, e, out);
    WatchPem(b, e);
    secretNext = userNext = wordNext = passNext = sepNext = authNext = declNext = false;
    return;
  }
  const std::string_view piece = text_.substr(b, e - b);
  const size_t lead = QuoteRunEnd(piece);
  const size_t tail = QuoteRunStart(piece, lead);
  const piece_t p{b, e, piece.substr(0, lead), piece.substr(lead, tail - lead), piece.substr(tail)};
  if (codeNext_) {
    // eval 'A=1 b c', bash -c "...": the quote that opens here holds code.
    const auto open = quotes_.OpenAtEnd(b, p.CoreAt());
    codeQuoteAt_ = open ? open->at : std::string_view::npos;
  }
  codeNext_ = p.core == "eval" || IsCodeOption(p.core);
  if (p.core.empty()) {
    // Two blanks in a row (or a pair of quotes) between an option and its value must not let the
    // value through, so an empty piece leaves a pending secret pending.
    out.append(piece);
    if (secretNext) KeepLead(p);
    return;
  }
  Rules(p, out);
}

void redactor_t::Rules(const piece_t& p, std::string& out) {
  const std::string_view core = p.core;
  const bool userValue = userNext && !core.starts_with('-');
  const bool authValue = authNext && !core.starts_with('-');
  const bool declared = declNext;
  userNext = authNext = declNext = false;
  const bool pathAfterWord = wordNext && LooksLikePath(core);
  const bool passNumber =
      passNext && core.size() <= 2 &&
      std::all_of(core.begin(), core.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (secretNext && (pathAfterWord || passNumber)) {
    secretNext = false;  // grep password src/, ffmpeg -pass 2
  }
  if ((secretNext || programs.secretNext) && !core.starts_with('-')) {
    // "Bearer", "Basic": the value follows; so it does after the "=" of API_KEY = "x".
    const bool separator = sepNext && (core == "=" || core == ":");
    sepNext = false;
    if (!programs.secretNext && (IsSchemeWord(core) || separator)) {
      out.append(text_.substr(p.b, p.e - p.b));
      KeepLead(p);
      return;
    }
    wordNext = passNext = false;
    Value(p, out);
    return;
  }
  wordNext = passNext = sepNext = false;
  programs.secretNext = false;
  leadEnd = {};
  if (Pem(p.pre, core, p.post, out)) return;
  if (!programs.Note(core) && programs.Piece(p.pre, core, p.post, out)) {
    secretNext = false;
    if (programs.secretNext) leadEnd = AfterName(p);  // the option's value is the next piece
    if (MaskedToEnd(out, p.post)) valueEnd = GoesOn(p);
    return;
  }
  InPiece(p, userValue, authValue, declared, out);
}

// The rules that mask a secret inside the piece, or else arm for a value in the next one.
void redactor_t::InPiece(const piece_t& p, bool userValue, bool authValue, bool declared,
                         std::string& out) {
  const size_t before = out.size();
  out.append(p.pre);
  const found_t found = MaskCore(p.core, userValue, authValue, out);
  if (found == found_t::kNothing) {
    out.resize(before);
    out.append(text_.substr(p.b, p.e - p.b));
    Arm(p.core, declared);
    if (secretNext) leadEnd = AfterName(p);
    return;
  }
  out.append(p.post);
  if (found == found_t::kLead) {
    leadEnd = GoesOn(p);
  } else if (found == found_t::kValue && MaskedToEnd(out, p.post)) {
    valueEnd = GoesOn(p);
    if (valueEnd.kind != valueEnd_t::kNone) secretNext = false;  // it goes on to its end
  }
}

// Masks a secret inside the core, and says what it was.
redactor_t::found_t redactor_t::MaskCore(std::string_view core, bool userValue, bool authValue,
                                         std::string& out) {
  if (userValue && RedactUserValue(core, out)) {
    secretNext = false;
    return found_t::kValue;
  }
  if (authValue) {
    out.append(kMask);  // --auth TOKEN: a token given alone, with no user before it
    secretNext = false;
    return found_t::kValue;
  }
  if (const found_t header = Header(core, out); header != found_t::kNothing) return header;
  secretNext = false;
  if (IsBareToken(core)) {
    out.append(kMask);
    return found_t::kWord;
  }
  if (RedactAssignment(core, out) || RedactUserOption(core, out) || RedactColonValue(core, out)) {
    return found_t::kValue;
  }
  if (RedactAddress(core, out)) return found_t::kWord;
  if (RedactPairs(core, out)) return found_t::kValue;
  return RedactEmbeddedTokens(core, out) ? found_t::kWord : found_t::kNothing;
}

// The first piece of a value that the piece before announced (--password, Authorization:). It
// goes to the end that quotes give it: the close of the quote around the lead or at the value's
// start, the end of an argument that is one value; else to the end of the piece.
void redactor_t::Value(const piece_t& p, std::string& out) {
  secretNext = programs.secretNext = false;
  valueEnd_t end = leadEnd;
  leadEnd = {};
  if (end.kind == valueEnd_t::kNone) {
    const auto open = quotes_.OpenAtEnd(p.b, p.CoreAt());
    if (open && open->at != codeQuoteAt_) end = {valueEnd_t::kQuote, open->level};
  }
  if (end.kind == valueEnd_t::kNone && p.core.starts_with('`')) {
    // A template string of JavaScript (token = `a b`): the value goes to its closing backtick.
    out.append(p.pre).push_back('`');
    valueEnd = {valueEnd_t::kUntil, 0, ClosingTick(p.CoreAt() + 1)};
    GoOn(p.CoreAt() + 1, p.e, out);
    return;
  }
  if (end.kind != valueEnd_t::kNone) {
    out.append(p.pre);
    valueEnd = end;
    GoOn(p.CoreAt(), p.e, out);
    return;
  }
  out.append(p.pre).append(kMask).append(p.post);
  valueEnd = GoesOn(p);
  // "Cookie: a=1; b=2": a value ending in ";" goes on in the next piece.
  secretNext = valueEnd.kind == valueEnd_t::kNone && ContinuesValue(p.core);
}

// Text from `from` to the piece's end `e`, inside a value under way: masked up to the value's end.
void redactor_t::GoOn(size_t from, size_t e, std::string& out) {
  if (valueEnd.kind == valueEnd_t::kQuote) {
    GoOnQuoted(from, e, out);
    return;
  }
  if (valueEnd.kind == valueEnd_t::kUntil) {
    const size_t end = std::min(valueEnd.until, e);
    if (end > from) out.append(kMask);
    if (end == e) return;
    valueEnd = {};
    out.push_back('`');
    const size_t on = AfterValue(end + 1, e, out);
    if (on != std::string_view::npos) GoOnQuoted(on, e, out);
    return;
  }
  const std::string_view rest = text_.substr(from, e - from);
  if (valueEnd.kind == valueEnd_t::kArg) {
    if (!rest.empty()) out.append(kMask);
    return;
  }
  if (valueEnd.kind == valueEnd_t::kEscaped) {
    // correct\ horse\ battery: a shell's one word, its blanks escaped; a quote in it goes on too.
    if (!rest.empty()) out.append(kMask);
    valueEnd = {};
    if (EscapesBlank(e)) {
      valueEnd = {valueEnd_t::kEscaped};
    } else if (const auto open = quotes_.OpenAtEnd(from, e)) {
      valueEnd = {valueEnd_t::kQuote, open->level};
    }
    return;
  }
  const size_t lead = QuoteRunEnd(rest);
  const size_t tail = QuoteRunStart(rest, lead);
  out.append(rest.substr(0, lead));
  if (tail > lead) out.append(kMask);
  out.append(rest.substr(tail));
  if (tail < rest.size()) valueEnd = {};
}

// A value in quotes, from `from` to the piece's end `e`: masked to its closing quote.
void redactor_t::GoOnQuoted(size_t from, size_t e, std::string& out) {
  while (from != std::string_view::npos) {
    const auto close = quotes_.CloseOf(valueEnd.level, from);
    const size_t end = close ? std::min<size_t>(close->at, e) : e;
    if (end > from) out.append(kMask);
    if (end == e) return;
    valueEnd = {};
    out.append(text_.substr(close->at, close->end - close->at));
    from = AfterValue(close->end, e, out);
  }
}

// The rest [at, e) of a piece after the closing quote of a value. A shell joins what follows the
// quote into the same word ('a b'c, 'abc'"def ghi"): that goes too, and a quote it opens takes
// the value on to its own close (where it goes on is answered, npos when the value is done).
// Punctuation there (a comma, a bracket) is code's, and so is what follows it: more keys of a
// JSON body.
size_t redactor_t::AfterValue(size_t at, size_t e, std::string& out) {
  if (at == e || !GluedToValue(at)) {
    EmitJson(at, e, out);
    return std::string_view::npos;
  }
  if (const auto open = quotes_.OpensAt(at)) {
    out.append(text_.substr(open->at, open->end - open->at));
    valueEnd = {valueEnd_t::kQuote, open->level};
    return open->end;
  }
  out.append(kMask);
  if (const auto open = quotes_.OpenAtEnd(at, e)) valueEnd = {valueEnd_t::kQuote, open->level};
  return std::string_view::npos;
}

// Whether the separator at `e` is escaped by a backslash before it: a shell takes the pieces on
// both sides as one word.
bool redactor_t::EscapesBlank(size_t e) const {
  size_t slashes = 0;
  while (e < text_.size() && slashes < e && text_[e - 1 - slashes] == '\\') ++slashes;
  return slashes % 2 == 1;
}

// Where the template string whose text starts at `from` closes: its next backtick that no
// backslash escapes, or the end of the text.
size_t redactor_t::ClosingTick(size_t from) const {
  for (size_t i = from; i < text_.size(); ++i) {
    if (text_[i] == '\\') {
      ++i;
    } else if (text_[i] == '`') {
      return i;
    }
  }
  return text_.size();
}

// A piece kept while a value is still to come (a scheme word, the "=" of API_KEY = "x"): a quote
// it closes no longer bounds the value, a quote it opens does.
void redactor_t::KeepLead(const piece_t& p) {
  if (leadEnd.kind == valueEnd_t::kQuote) {
    const auto close = quotes_.CloseOf(leadEnd.level, p.b);
    if (close && close->at < p.e) leadEnd = {};
  }
  if (leadEnd.kind == valueEnd_t::kNone) leadEnd = GoesOn(p);
}

// How the value after a word that names a secret (--password, PASSWORD) goes on: only a quote
// that opens after the word (--password=" a b") bounds it. A quote around the word, or an
// argument that starts with it, holds more than the value ('PASSWORD is x', 's/password = .*/').
valueEnd_t redactor_t::AfterName(const piece_t& p) const {
  const auto open = quotes_.OpenAtEnd(p.CoreAt(), p.e);
  if (!open || open->at == codeQuoteAt_) return {};
  return {valueEnd_t::kQuote, open->level};
}

// Whether the text at `at`, right after a value's closing quote, goes on with the value, as a
// shell joins 'a b'c or 'a'"$B" into one word; punctuation there (a comma, a bracket) is code's.
bool redactor_t::GluedToValue(size_t at) const {
  const char c = text_[at];
  return utf8::IsAsciiAlnum(c) || c == '_' || c == '$' || quotes_.OpensAt(at).has_value();
}

// How a secret value that reaches the end of piece `p` goes on: to the close of a quote opened
// in the piece and still open (but for one around code), to the end of an argument that is one
// value, or, after leading quotes that the reading pairs otherwise, to a piece that ends in
// quotes.
valueEnd_t redactor_t::GoesOn(const piece_t& p) const {
  if (const auto open = quotes_.OpenAtEnd(p.b, p.e)) {
    // The quotes around the code of eval '...' or bash -c '...' hold many words.
    if (open->at == codeQuoteAt_) return {};
    return {valueEnd_t::kQuote, open->level};
  }
  if (wholeArg_ && p.b == 0 && p.e < text_.size()) return {valueEnd_t::kArg, 0};
  if (EscapesBlank(p.e)) return {valueEnd_t::kEscaped};
  if (!p.pre.empty() && p.post.empty()) return {valueEnd_t::kEndQuote, 0};
  return {};
}

std::string Ru_Redact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  redactor_t r;
  r.Text(text, out);
  return out;
}

std::vector<std::string> Ru_RedactArgs(std::span<const std::string> args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  redactor_t r;
  for (const std::string& a : args) {
    std::string piece;
    piece.reserve(a.size());
    r.Arg(a, piece);
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace dorv_lib::d_rules
