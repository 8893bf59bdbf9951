#include "steer/d_rules/rules.h"

#include "d_local/json.h"
#include "front/d_api/client.h"
#include "front/d_cli/cli.h"
#include "front/d_term/out.h"
#include "front/d_term/pretty.h"
#include "front/d_term/text.h"
#include "install/d_settings/checked.h"
#include "install/d_settings/store.h"
#include "machine/d_os/files.h"

namespace dorv_lib::d_cli {

using d_term::Out_Error;
using d_term::Out_Print;
using d_term::Out_PrintRecords;
using d_term::Txt_Left;
using d_term::Txt_Safe;

settings_t Cli_LoadSettings(d_settings::leftOut_t* leftOut) {
  auto dir = d_api::Api_DataDir();
  if (!dir) return settings_t{};
  // Only a plain file is read: a pipe or device there must not hold the tool.
  auto bytes = d_os::Os_ReadFile(*dir + "/settings.json");
  if (!bytes) return settings_t{};
  auto parsed = d_settings::S_Parse(*bytes);
  if (!parsed) return settings_t{};
  // What Dorv leaves out at start is not in force there, so it decides nothing here either.
  d_settings::leftOut_t out = d_settings::S_LeaveOutUnchecked(*parsed);
  if (leftOut) *leftOut = std::move(out);
  return *parsed;
}

int Cli_Rules(bool json) {
  d_settings::leftOut_t leftOut;
  settings_t settings = Cli_LoadSettings(&leftOut);
  // Said apart from the list, so the list keeps its form (the JSON one too) and holds only the
  // rules that are tried.
  for (const d_settings::leftOutRule_t& left : leftOut.rules)
    Out_Error(Txt_Safe(d_settings::S_LeftOutText(left)));
  std::vector<rule_t> list = settings.rules;
  for (auto& r : d_rules::Ru_Builtins()) list.push_back(r);
  if (json) return Out_PrintRecords(list);
  std::string text;
  for (const rule_t& r : list) {
    std::string exe;
    for (std::size_t i = 0; i < r.exe.size(); ++i) exe += (i ? "," : "") + r.exe[i];
    text += Txt_Left(Txt_Safe(r.id), 16) + "  " + Txt_Left(Cli_EnumText(r.lane), 10) + "  " +
            Txt_Left(Txt_Safe(r.name), 26) + "  exe " + Txt_Safe(exe);
    auto words = [](const std::vector<std::string>& w) {
      std::string s;
      for (std::size_t i = 0; i < w.size(); ++i) s += (i ? " " : "") + w[i];
      return s;
    };
    if (!r.args.empty()) text += "  all of " + Txt_Safe(words(r.args));
    if (!r.any.empty()) text += "  any of " + Txt_Safe(words(r.any));
    text += "\n";
  }
  Out_Print(text);
  return 0;
}

}  // namespace dorv_lib::d_cli
