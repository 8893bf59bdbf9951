// The login item: an XDG autostart desktop entry that starts dorv at sign-in.
#include <cstdlib>
#include <system_error>

#include "d_local/bundle.h"
#include "d_local/utf8.h"
#include "machine/d_os/files.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_os {
namespace {

namespace fs = std::filesystem;

// Characters that oblige an Exec argument to be quoted (the Desktop Entry quoting rules).
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

bool HasControl(std::string_view s) {
  for (char c : s) {
    // Where plain char is signed, UTF-8 bytes from 0x80 up would be negative and count as below
    // 0x20; the cast keeps non-ASCII paths accepted.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::optional<fs::path> Os_AutostartPath() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config; HOME must be set even
  // when XDG_CONFIG_HOME is used.
  fs::path base = config && config[0] == '/' ? fs::path(config) : fs::path(home) / ".config";
  return base / "autostart" / (std::string(d_local::kBundleId) + ".desktop");
}

std::string Os_EscapeExecArg(std::string_view arg) {
  std::string out;
  // An empty argument needs quotes too: bare, it would vanish between the separating spaces.
  bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out.push_back('"');
  for (char c : arg) {
    if (c == '%') {
      out += "%%";  // a lone % would start a field code
      continue;
    }
    // Only these four take a backslash inside quotes; other reserved characters need just the
    // quotes, so a b becomes "a b".
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    out.push_back(c);
  }
  if (quote) out.push_back('"');
  return out;
}

d_local::result_t<std::string> Os_DesktopEntry(const std::vector<std::string>& args) {
  using entry_t = d_local::result_t<std::string>;
  if (args.empty() || args[0].empty())
    return entry_t::Fail("The login item needs a program to start");
  // Only the program path is held to this; later arguments such as --mode=x pass.
  if (args[0].find('=') != std::string::npos)
    return entry_t::Fail("The login item's program path can't hold \"=\"");
  std::string exec;
  for (const std::string& arg : args) {
    // Checked before joining, since a newline would end the Exec line and let the rest read as
    // another key.
    if (HasControl(arg))
      return entry_t::Fail("The login item's command can't hold a control character");
    if (!d_local::Utf8_IsValid(arg))
      return entry_t::Fail("The login item's command must be valid UTF-8");
    if (!exec.empty()) exec.push_back(' ');
    exec += Os_EscapeExecArg(arg);
  }
  // The key's value is a string, whose own escaping doubles every backslash.
  std::string value;
  // Second layer, over the quoting already done: the argument a$b is "a\$b" in exec and "a\\$b" in
  // value.
  for (char c : exec) {
    if (c == '\\') value.push_back('\\');
    value.push_back(c);
  }
  return entry_t::Ok(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Dorv\n"
      "Comment=Keeps the desktop quick while coding agents work\n"
      "Exec=" +
      value +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n");
}

d_local::done_t Os_SetLoginItem(bool on, const std::vector<std::string>& args) {
  using d_local::done_t;
  auto path = Os_AutostartPath();
  if (!path) return done_t::Fail("No home folder");
  if (!on) {
    std::error_code ec;
    fs::remove(*path, ec);
    // An entry that is already absent counts as done, so switching off twice succeeds.
    if (ec && ec != std::errc::no_such_file_or_directory) return done_t::Fail(ec.message());
    return done_t::Ok();
  }
  // Built in full before anything is written, so a refused command leaves an existing entry as it
  // was.
  auto entry = Os_DesktopEntry(args);
  if (!entry) return done_t::Fail(entry.error);
  return Os_WriteAtomic(*path, *entry);
}

}  // namespace dorv_lib::d_os
