// The pure steps of the machine layer: names, start times, owners, argument and environment
// splitting. No system calls here.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "d_local/utf8.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_os {

std::string Os_CName(std::string_view bytes, size_t width) {
  bytes = bytes.substr(0, std::min(width, bytes.size()));
  size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  if (bytes.empty()) return {};
  std::string decoded = d_local::Utf8_Lossy(bytes);
  bool ascii = true;
  for (char c : decoded) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char& c : decoded)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return decoded;
  }
  std::string lower;
  icu::UnicodeString::fromUTF8(decoded).toLower(icu::Locale::getRoot()).toUTF8String(lower);
  return lower;
}

int64_t Os_Created(int64_t seconds, int64_t microseconds) {
  return seconds * 10000000 + microseconds * 10 + 116444736000000000;
}

int64_t Os_CreatedFromTicks(int64_t bootSeconds, uint64_t startTicks, uint64_t hz) {
  if (hz == 0) hz = 100;
  int64_t seconds = bootSeconds + int64_t(startTicks / hz);
  int64_t micros = int64_t((startTicks % hz) * 1000000 / hz);
  return Os_Created(seconds, micros);
}

uint32_t Os_OwnerUid(uint32_t uid) { return uid < 1000 || uid >= 60000 ? 0 : uid; }

std::vector<std::string> Os_SplitArgs(std::string_view cmdline) {
  // Each argument ends with a zero byte; a last one without it (a rewritten title) still counts.
  std::vector<std::string> args;
  if (cmdline.empty()) return args;
  if (cmdline.back() == '\0') cmdline.remove_suffix(1);
  // A program that rewrites its title in place pads the rest of the old argument area with zero
  // bytes, which read as a run of empty arguments at the end; one empty argument is a real one.
  size_t end = cmdline.size();
  while (end > 0 && cmdline[end - 1] == '\0') --end;
  if (cmdline.size() - end >= 2) cmdline = cmdline.substr(0, end);
  size_t from = 0;
  for (;;) {
    size_t stop = cmdline.find('\0', from);
    args.push_back(d_local::Utf8_Lossy(cmdline.substr(
        from, stop == std::string_view::npos ? std::string_view::npos : stop - from)));
    if (stop == std::string_view::npos) return args;
    from = stop + 1;
  }
}

std::vector<std::string> Os_SplitEnv(std::string_view environ) {
  std::vector<std::string> list;
  size_t from = 0;
  while (from < environ.size()) {
    size_t end = environ.find('\0', from);
    if (end == std::string_view::npos) end = environ.size();
    if (end > from) list.push_back(d_local::Utf8_Lossy(environ.substr(from, end - from)));
    from = end + 1;
  }
  return list;
}

const char* Os_ErrText(osErr_t err) { return err == osErr_t::OS_GONE ? "OS_GONE" : "OS_DENIED"; }

}  // namespace dorv_lib::d_os
