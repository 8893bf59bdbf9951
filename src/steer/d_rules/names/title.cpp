// Display texts: the full command line of a process and its short title. Both are made from the
// arguments with control characters replaced and secrets masked before anything is cut.
#include <algorithm>
#include <string_view>

#include "d_local/utf8.h"
#include "steer/d_rules/names/names.h"
#include "steer/d_rules/names/redact.h"
#include "steer/d_rules/names/utf8.h"

namespace dorv_lib::d_rules {

namespace {

constexpr size_t kCommandChars = 400;
constexpr size_t kTitleChars = 64;
constexpr size_t kTitleArgs = 5;

// Bytes enough for `chars` characters and the cut after them (4 bytes is the longest character):
// the redactor stops there, as what follows is never shown.
constexpr size_t EnoughFor(size_t chars) { return chars * 4 + 4; }

std::string_view TrimLeadingSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    if (!d_local::Utf8_IsSpace(d_local::Utf8_Next(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  while (true) {
    const size_t p = s.find(from, start);
    if (p == std::string_view::npos) {
      out.append(s.substr(start));
      return out;
    }
    out.append(s.substr(start, p - start)).append(to);
    start = p + from.size();
  }
}

constexpr size_t kTitleBytes = EnoughFor(kTitleChars);

std::string Title(std::string_view text) {
  std::string out;
  redactor_t r;
  r.Text(text, out, kTitleBytes);
  return Ru_Truncate(out, kTitleChars);
}

// The arguments of a process made safe to show and redacted in their full context: picking a few
// arguments out, or shortening a path, must not strip the option name that marks the next
// argument as a secret. Each is redacted when the title first reads it, after all those before
// it; the last one it reads may be wanted only as far as a title shows.
class shownArgs_t {
 public:
  explicit shownArgs_t(std::span<const std::string> raw) : raw_(raw) { done_.reserve(raw.size()); }

  size_t size() const { return raw_.size(); }

  // The first n arguments, each whole.
  std::span<const std::string> First(size_t n) {
    n = std::min(n, raw_.size());
    while (done_.size() < n) Next(std::string::npos);
    return {done_.data(), n};
  }

  // Argument k, whole or at least as far as `enough` bytes: then the rest of it is never shown,
  // and no argument after it may be asked for.
  const std::string& At(size_t k, size_t enough) {
    First(k);
    if (done_.size() == k) Next(enough);
    return done_[k];
  }

 private:
  void Next(size_t enough) {
    std::string out;
    r_.Arg(utf8::ForDisplay(raw_[done_.size()]), out, enough);
    done_.push_back(std::move(out));
  }

  std::span<const std::string> raw_;
  redactor_t r_;
  std::vector<std::string> done_;
};

// The program name as a title: shown safely, never longer than a title.
std::string NameTitle(std::string_view name) { return Title(utf8::ForDisplay(name)); }

// The command a shell runs after -c, looking through an agent's "eval '...' < /dev/null" wrapper
// and the setup parts (cd, export, ...) in front of the real command.
std::string ShellCommand(std::span<const std::string> args, size_t flag) {
  size_t k = flag + 1;
  while (k < args.size() && args[k].starts_with('-') && args[k].find(' ') == std::string::npos) {
    ++k;
  }
  std::string joined;
  for (size_t j = k; j < args.size(); ++j) {
    if (j > k) joined.push_back(' ');
    joined.append(args[j]);
  }
  std::string cmd(d_local::Utf8_Trim(joined));

  const size_t eval = cmd.find("eval '");
  if (eval != std::string::npos) {
    const size_t start = eval + 6;
    size_t end = cmd.find("' \\< /dev/null", start);
    if (end == std::string::npos) end = cmd.find("' < /dev/null", start);
    if (end == std::string::npos) {
      end = cmd.rfind('\'');
      if (end == std::string::npos || end < start) end = cmd.size();
    }
    cmd = ReplaceAll(std::string_view(cmd).substr(start, end - start), "'\\''", "'");
  }

  std::vector<std::string_view> parts;
  {
    const std::string_view v = cmd;
    size_t start = 0;
    while (true) {
      const size_t p = v.find(" && ", start);
      parts.push_back(
          v.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
      if (p == std::string_view::npos) break;
      start = p + 4;
    }
  }
  size_t skip = 0;
  while (skip < parts.size()) {
    const std::string_view part = TrimLeadingSpace(parts[skip]);
    if (part.empty()) break;
    bool setup = false;
    for (std::string_view lead : Ru_SetupLeads) {
      if (part.starts_with(lead)) setup = true;
    }
    if (!setup) break;
    ++skip;
  }
  if (skip == parts.size()) skip = 0;  // nothing but setup: show it all
  std::string result;
  for (size_t j = skip; j < parts.size(); ++j) {
    if (j > skip) result.append(" && ");
    result.append(parts[j]);
  }
  return result;
}

// Whether a shell would need the argument `raw` quoted to take it as one argument, as it is.
// Judged on the argument itself, so that the "\\uXXXX" shown for a hidden mark does not read
// as a backslash of the argument's own.
bool NeedsQuotes(std::string_view raw) {
  if (raw.empty()) return true;
  for (char c : raw) {
    if (c == ' ' || (c >= '\t' && c <= '\r') || c == '\'' || c == '"' || c == '\\') return true;
  }
  return false;
}

// Appends `arg`, the shown form of the argument `raw`, as a shell reads it back: in single quotes
// where needed, a quote inside as '\''.
void AppendShellWord(std::string& out, std::string_view arg, std::string_view raw) {
  if (!NeedsQuotes(raw)) {
    out.append(arg);
    return;
  }
  out.push_back('\'');
  for (char c : arg) {
    if (c == '\'') {
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
}

// Whether a title may show the end of the argument `raw` and not its start: Ru_ArgBase keeps a
// long path's last component. Its shown form has a "/" or a backslash only where `raw` has one,
// or a mark written out as "\uXXXX" (not ASCII); redaction adds neither. A short argument is
// redacted whole in any case: masking makes no more than three bytes of one.
bool MayShowItsEnd(std::string_view raw) {
  return raw.size() * 3 <= kTitleBytes || std::any_of(raw.begin(), raw.end(), [](char c) {
           return c == '/' || c == '\\' || (c & 0x80) != 0;
         });
}

// head followed by at most five arguments from position `from`, each shortened: `shown` are the
// arguments made safe and redacted, `raw` the process's own. Once the text is longer than a
// title, what would follow is never shown.
std::string WithArgs(std::string_view head, shownArgs_t& shown, std::span<const std::string> raw,
                     size_t from) {
  std::string text(head);
  for (size_t j = from; j < raw.size() && j < from + kTitleArgs; ++j) {
    text.push_back(' ');
    const size_t enough = MayShowItsEnd(raw[j]) ? std::string::npos : kTitleBytes;
    AppendShellWord(text, Ru_ArgBase(shown.At(j, enough)), raw[j]);
    if (text.size() > kTitleBytes) break;
  }
  return Title(text);
}

// The script an interpreter runs (Ru_PackageScript), read from as few arguments as it takes: an
// answer from the first arguments is the answer from all of them.
std::optional<std::pair<size_t, std::string>> ScriptOf(shownArgs_t& shown) {
  for (size_t n = 2;; n *= 2) {
    const std::span<const std::string> first = shown.First(n);
    if (auto script = Ru_PackageScript(first)) return script;
    if (first.size() == shown.size()) return std::nullopt;
  }
}

}  // namespace

std::string Ru_Truncate(std::string_view text, size_t n) {
  if (d_local::Utf8_Count(text) <= n) return d_local::Utf8_Lossy(text);
  std::string out;
  if (n == 0) return out;
  out.reserve(n * 4);
  size_t i = 0;
  for (size_t taken = 0; taken + 1 < n; ++taken)
    d_local::Utf8_Append(out, d_local::Utf8_Next(text, i));
  out.append("\u2026");
  return out;
}

std::string Ru_ShowName(std::string_view name) { return utf8::ForDisplay(name); }

std::string Ru_ShowCommand(std::span<const std::string> args, std::string_view name) {
  if (args.empty()) return Ru_Truncate(Ru_Redact(utf8::ForDisplay(name)), kCommandChars);
  // Redaction only looks back, so once the text holds more characters than are shown the rest
  // of the argument, and the remaining arguments, cannot change the result.
  constexpr size_t kEnoughBytes = EnoughFor(kCommandChars);
  std::string out;
  std::string arg;
  redactor_t r;
  for (size_t k = 0; k < args.size(); ++k) {
    if (k > 0) out.push_back(' ');
    arg.clear();
    r.Arg(utf8::ForDisplay(args[k]), arg, kEnoughBytes);
    AppendShellWord(out, arg, args[k]);
    if (out.size() > kEnoughBytes) break;
  }
  return Ru_Truncate(out, kCommandChars);
}

std::string Ru_ArgBase(std::string_view arg) {
  if (arg.size() < 25 || arg.find_first_of("/\\") == std::string_view::npos) {
    return std::string(arg);
  }
  size_t end = arg.size();
  while (end > 0) {
    const size_t cut = arg.find_last_of("/\\", end - 1);
    const size_t begin = cut == std::string_view::npos ? 0 : cut + 1;
    if (begin < end) return std::string(arg.substr(begin, end - begin));
    if (cut == std::string_view::npos) break;
    end = cut;
  }
  return std::string(arg);
}

std::string Ru_UnwrapShell(const proc_t& proc) {
  shownArgs_t shown(proc.args);
  if (Ru_InList(Ru_Shells, proc.name)) {
    // The command may be shown from anywhere (after its setup parts, inside an eval): all of it.
    const std::span<const std::string> args = shown.First(proc.args.size());
    for (size_t k = 0; k < args.size(); ++k) {
      const std::string_view a = args[k];
      if (utf8::AsciiEquals(a, "-c") || utf8::AsciiEquals(a, "/c") ||
          utf8::AsciiEquals(a, "-command") || utf8::AsciiEquals(a, "-commandwithargs")) {
        const std::string cmd = ShellCommand(args, k);
        return cmd.empty() ? NameTitle(proc.name) : Title(cmd);
      }
    }
    return NameTitle(proc.name);
  }
  if (Ru_InList(Ru_TitleHosts, proc.name)) {
    if (auto script = ScriptOf(shown)) {
      const size_t d = script->first;
      const std::span<const std::string> args = shown.First(d + 1);
      if (Ru_IsInlineCode(args, d)) return Title(utf8::ForDisplay(proc.name) + " " + args[d - 1]);
      return WithArgs(script->second, shown, proc.args, d + 1);
    }
  }
  return WithArgs(utf8::ForDisplay(proc.name), shown, proc.args, 1);
}

}  // namespace dorv_lib::d_rules
