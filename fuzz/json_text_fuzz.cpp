// Any bytes given to the text-route readers give the record or a failure text with its place:
// never a crash, a hang or unbounded memory. What is read must write and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "d_local/json.h"

using namespace dorv_lib::d_local;

namespace {

template <class T>
void Check(std::string_view text) {
  auto r = Json_Read<T>(text);
  if (!r) {
    if (r.error.find(" at line ") == std::string::npos) std::abort();
    return;
  }
  std::string once;
  Json_Write(*r, once);
  auto again = Json_Read<T>(once);
  if (!again) std::abort();
  std::string twice;
  Json_Write(*again, twice);
  if (once != twice) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Check<std::vector<touched_t>>(text);
  Check<apiFile_t>(text);
  Check<update_t>(text);
  Check<std::optional<snapshotEvent_t>>(text);
  Check<std::vector<procView_t>>(text);
  Check<std::vector<point_t>>(text);
  Check<std::vector<stall_t>>(text);
  Check<settings_t>(text);
  Check<step_t>(text);

  // Any text is written as a JSON string that reads back; valid UTF-8 reads back unchanged.
  std::string quoted;
  Json_AppendText(text, quoted);
  auto back = Json_Read<std::string>(quoted);
  if (!back) std::abort();
  std::string requoted;
  Json_AppendText(*back, requoted);
  if (requoted != quoted) std::abort();
  return 0;
}
