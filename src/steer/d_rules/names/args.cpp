// Program-name keys, command-line splitting, process words and the script behind an interpreter.
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <string_view>
#include <unordered_set>

#include "d_local/utf8.h"
#include "steer/d_rules/names/names.h"
#include "steer/d_rules/names/path.h"
#include "steer/d_rules/names/utf8.h"

namespace dorv_lib::d_rules {

namespace {

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The path component that starts at `from` (up to the next "/" or the end).
std::string_view ComponentAt(std::string_view t, size_t from) {
  // `from` may equal t.size(), which gives an empty component; anything larger makes substr throw,
  // so callers test their offset before adding 1 for the slash.
  const size_t end = t.find('/', from);
  return t.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

// Calls fn(position) for every whole "node_modules" component of t that has a component after it.
template <class Fn>
void ForEachPackageDir(std::string_view t, Fn&& fn) {
  constexpr std::string_view kDir = "node_modules";
  for (size_t pos = t.find(kDir); pos != std::string_view::npos; pos = t.find(kDir, pos + 1)) {
    const size_t after = pos + kDir.size();
    // The tests on both sides keep out longer names such as "my_node_modules/x". They look for "/"
    // alone, so t must have been through LowerPath.
    if ((pos == 0 || t[pos - 1] == '/') && after < t.size() && t[after] == '/') fn(after + 1);
  }
}

// The lowered argument with backslashes turned into slashes.
std::string LowerPath(std::string_view a) {
  std::string t = Ru_Lower(a);
  for (char& c : t) {
    if (c == '\\') c = '/';
  }
  return t;
}

}  // namespace

std::string Ru_Lower(std::string_view text) {
  // Plain ASCII skips the conversion to UTF-16 and back. Other text is lowered under the root
  // locale, so a key doesn't depend on the machine's language settings.
  if (IsAscii(text)) return utf8::AsciiLower(text);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string Ru_ExeKey(std::string_view text) {
  std::string key = Ru_Lower(text);
  // One ending is removed, after lowering, so "A.EXE" gives "a" and "a.exe.exe" gives "a.exe". A
  // bare ".exe" gives an empty key, which callers have to handle.
  if (key.size() >= 4 && key.ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

std::vector<std::string> Ru_CleanExes(std::span<const std::string> exes, size_t limit) {
  std::vector<std::string> out;
  for (const std::string& entry : exes) {
    // Counts the kept entries, so blank ones don't use up the limit. Duplicates are kept and do
    // count.
    if (out.size() >= limit) break;
    std::string key = Ru_ExeKey(d_local::Utf8_Trim(entry));
    if (!key.empty()) out.push_back(std::move(key));
  }
  return out;
}

bool Ru_IsWrapper(std::string_view name) { return Ru_InList(Ru_Wrappers, name); }

std::vector<std::string> Ru_CleanArgs(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;  // inside a double-quoted stretch
  bool have = false;    // the current argument has a character or had a quote
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    const char c = line[i];
    if (c == '\\') {
      size_t j = i;
      while (j < n && line[j] == '\\') ++j;
      const size_t run = j - i;
      have = true;
      // Backslashes are special only right before a double quote, where each pair yields one.
      // Three and a quote give one backslash and a literal quote; two and a quote give one
      // backslash and open or close a quoted stretch. Elsewhere, as in C:\dir, they stay as typed.
      if (j < n && line[j] == '"') {
        cur.append(run / 2, '\\');
        if (run % 2 == 1) {
          cur.push_back('"');
        } else {
          quoted = !quoted;
        }
        i = j + 1;
      } else {
        cur.append(run, '\\');
        i = j;
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      // Marks the argument as present even if nothing follows, so "" yields an empty argument
      // instead of vanishing.
      have = true;
      ++i;
      continue;
    }
    // Utf8_Next moves i past the character it reads; this branch has no other step forward.
    const char32_t cp = d_local::Utf8_Next(line, i);
    if (!quoted && d_local::Utf8_IsSpace(cp)) {
      if (have) {
        out.push_back(std::move(cur));
        cur.clear();
        have = false;
      }
      continue;
    }
    d_local::Utf8_Append(cur, cp);
    have = true;
  }
  // The last argument has no space after it to end it. An unclosed quote lands here too, with the
  // rest of the line as one argument.
  if (have) out.push_back(std::move(cur));
  return out;
}

std::vector<std::string> Ru_NameProc(std::span<const std::string> args) {
  // Candidates in order of discovery, then one pass that keeps the first of equal words; a hash
  // set keeps this linear for thousands of arguments.
  std::vector<std::string> found;
  found.reserve(args.size() * 4);
  auto add = [&found](std::string_view w) {
    if (!w.empty()) found.emplace_back(w);
  };
  for (const std::string& a : args) {
    const std::string t = LowerPath(a);
    add(t);
    const std::string_view tv = t;
    const size_t eq = tv.find('=');
    if (eq != std::string_view::npos) add(tv.substr(0, eq));
    const size_t colon = tv.find(':');
    // Meant for words like "test:unit", which adds "test". A slash or "=" rules it out, so "c:/x"
    // doesn't add "c".
    if (colon != std::string_view::npos && tv.find('/') == std::string_view::npos &&
        eq == std::string_view::npos) {
      add(tv.substr(0, colon));
    }
    const size_t slash = tv.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? tv : tv.substr(slash + 1);
    add(last);
    add(path::Stem(last));
    ForEachPackageDir(tv, [&](size_t next) {
      const std::string_view pkg = ComponentAt(tv, next);
      add(pkg);
      const size_t further = next + pkg.size();
      // A scoped package adds both parts: "node_modules/@scope/tool/cli.js" gives "@scope" and
      // then "tool".
      if (pkg.starts_with('@') && further < tv.size()) add(ComponentAt(tv, further + 1));
    });
  }
  std::vector<std::string> words;
  words.reserve(found.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(found.size());
  for (const std::string& w : found) {
    // `seen` holds views into the strings of `found`, so `found` must not change during this loop,
    // and w is copied because moving it out would spoil its view.
    if (seen.insert(w).second) words.push_back(w);
  }
  return words;
}

bool Ru_IsInlineCode(std::span<const std::string> args, size_t pos) {
  if (pos == 0 || pos >= args.size()) return false;
  const std::string_view flag = args[pos - 1];
  return flag == "-c" || flag == "-e" || flag == "--eval";
}

std::optional<std::pair<size_t, std::string>> Ru_PackageScript(std::span<const std::string> args) {
  size_t i = 1;
  while (i < args.size()) {
    const std::string_view a = args[i];
    // The next argument is the work itself: "python3 -m PyTest" gives position 2 and "pytest".
    // After -c or -e the name returned is the code, which Ru_IsInlineCode recognises from the
    // position.
    if (a == "-m" || a == "-c" || a == "-e" || a == "--eval") {
      if (i + 1 >= args.size()) return std::nullopt;
      return std::pair{i + 1, Ru_Lower(args[i + 1])};
    }
    // These options take a separate value, which would otherwise pass for the script: "node -r
    // hook app.js" gives position 3 and "app".
    if (a == "-r" || a == "-cp" || a == "--import" || a == "--require" || a == "-classpath") {
      i += 2;
      continue;
    }
    if (a.starts_with('-')) {
      ++i;
      continue;
    }
    const std::string s = Ru_Lower(path::Stem(path::LastComponent(a)));
    if (s == "npm-cli") return std::pair{i, std::string("npm")};
    if (s == "npx-cli") return std::pair{i, std::string("npx")};
    static constexpr std::array<std::string_view, 7> kGeneric = {"cli",   "bin",   "run",  "main",
                                                                 "index", "entry", "start"};
    if (!Ru_InList(kGeneric, s)) return std::pair{i, s};
    // A generic file name: the package or folder it sits in names the script.
    const std::string t = LowerPath(a);
    const std::string_view tv = t;
    std::optional<size_t> lastPkg;  // the package dir nearest the end
    // Directories come in order from the front, so the last assignment wins:
    // "node_modules/a/node_modules/b/cli.js" is named by "b".
    ForEachPackageDir(tv, [&](size_t next) { lastPkg = next; });
    if (lastPkg) {
      const std::string_view pkg = ComponentAt(tv, *lastPkg);
      const size_t further = *lastPkg + pkg.size();
      if (pkg.starts_with('@') && further < tv.size()) {
        return std::pair{i, std::string(ComponentAt(tv, further + 1))};
      }
      return std::pair{i, std::string(pkg)};
    }
    const size_t lastSlash = tv.rfind('/');
    if (lastSlash != std::string_view::npos) {
      // Without the test for 0, lastSlash - 1 would wrap round and rfind would find the same slash
      // again; for "/index.js" the folder would then come out as "index.js".
      const size_t prevSlash =
          lastSlash == 0 ? std::string_view::npos : tv.rfind('/', lastSlash - 1);
      const size_t from = prevSlash == std::string_view::npos ? 0 : prevSlash + 1;
      const std::string_view dir = tv.substr(from, lastSlash - from);
      // "src/server/index.js" is named "server". An empty folder, a drive such as "c:" or "." says
      // nothing about the work, so those fall through to the generic stem.
      if (!dir.empty() && !dir.ends_with(':') && dir != ".") return std::pair{i, std::string(dir)};
    }
    return std::pair{i, s};
  }
  return std::nullopt;
}

}  // namespace dorv_lib::d_rules
