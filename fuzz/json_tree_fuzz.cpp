// Any bytes given to the tree route (settings.json, page-command arguments) give the record or a
// failure text: never a crash, a hang or unbounded memory.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "d_local/args.h"
#include "d_local/json.h"

using namespace dorv_lib::d_local;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto settings = Json_ParseSettings(text);
  if (settings) {
    // What was read is saved pretty and must load back the same.
    std::string pretty, once, twice;
    Json_PrettySettings(*settings, pretty);
    auto again = Json_ParseSettings(pretty);
    if (!again) std::abort();
    Json_WriteSettings(*settings, once);
    Json_WriteSettings(*again, twice);
    if (once != twice) std::abort();
  } else if (settings.error.empty()) {
    std::abort();
  }

  auto tree = Json_ParseTree(text);
  if (!tree) return 0;
  // The tree written compact parses to the same tree.
  std::string written;
  Json_WriteTree(*tree, written);
  auto reparsed = Json_ParseTree(written);
  if (!reparsed) std::abort();
  std::string rewritten;
  Json_WriteTree(*reparsed, rewritten);
  if (rewritten != written) std::abort();

  const jsonValue_t& args = *tree;
  (void)Json_Arg<rule_t>("Ru_Save_f", "rule", args);
  (void)Json_Arg<std::string>("Ru_Remove_f", "id", args);
  (void)Json_Arg<bool>("S_SetSteering_f", "on", args);
  (void)Json_Arg<uint32_t>("S_SetReserve_f", "reserve", args);
  (void)Json_Arg<sensitivity_t>("S_SetSensitivity_f", "sensitivity", args);
  (void)Json_Arg<appearance_t>("S_SetAppearance_f", "appearance", args);
  (void)Json_Arg<lane_t>("Ru_Always_f", "lane", args);
  (void)Json_Take<snapshotEvent_t>(args);
  (void)Json_Take<std::vector<touched_t>>(args);
  return 0;
}
