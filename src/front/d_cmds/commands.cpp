/*
 * Carries out the page's calls: Sys_Invoke finds the row by name, the row's `run` reads the JSON
 * arguments into typed values, and the body returns an answer_t that goes to the caller's
 * responder. Cmd builds each row from the body's own parameter types, so reading the arguments and
 * describing them in Sys_Commands use the same types. The bodies keep no state here; they work on
 * the governor, the settings store and the system, and reach the running application through
 * host_t. Those that change settings mostly end in Update, which answers with the settings or the
 * error.
 */
#include "front/d_cmds/commands.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "d_local/args.h"
#include "front/d_cmds/checks.h"
#include "install/d_path/path.h"
#include "install/d_settings/store.h"
#include "install/d_update/update.h"
#include "machine/d_os/clock.h"
#include "machine/d_os/os.h"
#include "steer/d_gov/gov.h"
#include "steer/d_rules/rules.h"

namespace dorv_lib::d_cmds {
namespace {

using d_local::appearance_t;
using d_local::jsonValue_t;
using d_local::lane_t;
using d_local::nothing_t;
using d_local::orError_t;
using d_local::result_t;
using d_local::rule_t;
using d_local::sensitivity_t;
using d_local::settings_t;
using d_local::tsCommand_t;
using d_local::tsTypes_t;
using d_settings::settingsChange_t;

// ---- answers -------------------------------------------------------------------------------

template <class T>
answer_t Ok(const T& value) {
  // The text starts empty because Json_Write adds to what is there.
  answer_t answer{true, {}};
  d_local::Json_Write(value, answer.text);
  return answer;
}
answer_t OkNull() { return {true, "null"}; }
answer_t Fail(std::string text) { return {false, std::move(text)}; }

answer_t FromSettings(const d_settings::settingsResult_t& result) {
  return result ? Ok(*result) : Fail(result.error);
}
answer_t Update(const settingsChange_t& change) {
  return FromSettings(d_settings::S_Update(change));
}

answer_t Opened(const d_local::done_t& opened) {
  if (!opened) return Fail("Couldn't open the browser: " + opened.error);
  return OkNull();
}

// ---- the bodies ----------------------------------------------------------------------------

d_local::constants_t Constants() {
  d_local::constants_t c;
  c.policy = d_gov::Gov_PolicyRows();
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it can't tell; the page then gets 1 instead of a huge number from the
  // cast.
  c.cores = online > 0 ? static_cast<uint32_t>(online) : 1;
  const d_os::canSteer_t& steer = d_os::Os_CanSteer();
  c.canSteer = steer.canSteer;
  c.steerNote = steer.steerNote;
  c.builtin = d_rules::Ru_Builtins();
  return c;
}

answer_t D_Constants(const host_t&) { return Ok(Constants()); }
answer_t D_Latest(const host_t&) { return Ok(d_gov::Gov_Latest()); }
answer_t D_History(const host_t&) { return Ok(d_gov::Gov_History()); }
answer_t D_Help(const host_t&) { return Opened(d_os::Os_Open(kSupportAddress)); }

answer_t D_Quit(const host_t& host) {
  // Calling an empty std::function throws, so a host without `quit` is passed over and the page
  // still gets its null.
  if (host.quit) host.quit("quit from the window");
  return OkNull();
}

answer_t Gov_Spare(const host_t&, std::string id, bool spare) {
  if (auto spared = d_gov::Gov_Spare(id, spare); !spared) return Fail(spared.error);
  return OkNull();
}

answer_t Gov_Focus(const host_t&, bool on) {
  auto focus = d_gov::Gov_SetFocus(on);
  return focus ? Ok(*focus) : Fail(focus.error);
}

answer_t S_GetBody(const host_t&) { return Ok(d_settings::S_Get()); }

answer_t S_SetSteering(const host_t& host, bool on) {
  // An unset `steer` is answered as a failure, since calling it would throw. The switch goes
  // through the host and not through Update, so that the running application applies it.
  if (!host.steer) return Fail("Dorv is still starting");
  return FromSettings(host.steer(on));
}

answer_t S_SetSensitivity(const host_t&, sensitivity_t value) {
  return Update(settingsChange_t::Sensitivity(value));
}
answer_t S_SetReserve(const host_t&, uint32_t n) {
  // A number above MAX_RESERVE is lowered to it, not refused; the settings in the answer let the
  // page see what was stored.
  return Update(settingsChange_t::Reserve(std::min(n, d_local::MAX_RESERVE)));
}
answer_t S_SetTray(const host_t&, bool on) { return Update(settingsChange_t::Tray(on)); }
answer_t S_SetUpdates(const host_t&, bool on) { return Update(settingsChange_t::Updates(on)); }
answer_t S_SetAppearance(const host_t&, appearance_t value) {
  return Update(settingsChange_t::Appearance(value));
}

answer_t Upd_Open(const host_t&) {
  // Asked anew at the click, so the page's button can outlive the known update; that is a failure
  // with its own text.
  auto latest = d_update::Upd_Latest();
  if (!latest) return Fail("No newer Dorv is known");
  return Opened(d_os::Os_Open(latest->url));
}

answer_t S_SetStartup(const host_t&, bool on) {
  auto exe = d_os::Os_ExePath();
  if (!exe) return Fail(exe.error);
  // The login item comes first: if the system refuses it, the setting stays as it was and doesn't
  // claim a start-up entry that isn't there.
  if (auto set = d_os::Os_SetLoginItem(on, {*exe, "--tray"}); !set) return Fail(set.error);
  return Update(settingsChange_t::Startup(on));
}

answer_t S_FocusApp(const host_t&, std::string id) {
  // The page sends an id, not a program name. The name is looked up, then checked, and the cleaned
  // form is what gets stored.
  auto exe = d_gov::Gov_ExeOf(id);
  if (!exe) return Fail(exe.error);
  auto name = S_CheckFocusApp(*exe);
  if (!name) return Fail(name.error);
  // Counted before the duplicate test: with the list full, adding a listed name is refused too.
  if (d_settings::S_Get().focusApps.size() >= kFocusAppsCap) return Fail(S_FocusAppsFullText());
  return Update(settingsChange_t::FocusAppAdded(*name));
}

answer_t S_UnfocusApp(const host_t&, std::string exe) {
  return Update(settingsChange_t::FocusAppRemoved(std::move(exe)));
}

answer_t Path_GetBody(const host_t&) { return Ok(d_path::Path_Get()); }

answer_t Path_SetBody(const host_t&, bool on) {
  auto linked = d_path::Path_Set(on);
  return linked ? Ok(*linked) : Fail(linked.error);
}

answer_t SaveRule(rule_t rule) {
  // Shared by Ru_Save and Ru_Always, so a rule made from a group passes the same check as one
  // typed by hand. The wall clock goes along for the id of a new rule, and the checked rule is
  // stored, not the one that came in.
  auto checked = S_CheckRule(std::move(rule), d_os::Os_WallMs());
  if (!checked) return Fail(checked.error);
  return Update(settingsChange_t::RuleSaved(std::move(*checked)));
}

answer_t Ru_Save(const host_t&, rule_t rule) { return SaveRule(std::move(rule)); }
answer_t Ru_Remove(const host_t&, std::string id) {
  return Update(settingsChange_t::RuleRemoved(std::move(id)));
}
answer_t Ru_Switch(const host_t&, std::string id, bool on) {
  return Update(settingsChange_t::RuleSwitched(std::move(id), on));
}
answer_t Ru_Always(const host_t&, std::string id, lane_t lane) {
  auto rule = d_gov::Gov_RuleFor(id, lane);
  // Builds a rule that puts the work named by `id` in `lane`; when none can be made, nothing is
  // saved.
  if (!rule) return Fail(rule.error);
  return SaveRule(std::move(*rule));
}

// ---- the table -----------------------------------------------------------------------------

struct command_t {
  // The full name the page calls, "_f" included; Sys_Invoke compares it exactly.
  const char* name;
  // Gives the signature for the bindings and enters the named types it uses into the table passed
  // in.
  std::function<tsCommand_t(tsTypes_t&)> describe;
  // Reads the arguments, runs the body and sees to the answer, on this thread or on a worker.
  std::function<void(const host_t&, call_t&)> run;
};

// The arguments in the command's order; the first that fails ends the reading.
template <class... A, std::size_t... I>
result_t<std::tuple<A...>> ReadArgs(const char* command,
                                    const std::array<const char*, sizeof...(A)>& names,
                                    const jsonValue_t& args, std::index_sequence<I...>) {
  // The values are default-constructed and then filled one by one, so an argument type needs a
  // default constructor. The comma fold runs from left to right, which makes the error reported
  // that of the first bad argument.
  std::tuple<A...> values;
  std::string error;
  auto one = [&](auto& slot, const char* name) {
    // A fold can't be left early, so after a failure the remaining arguments are skipped here.
    if (!error.empty()) return;
    // The slot's own type picks the reader: for Gov_Spare the slots are a std::string and a bool,
    // read from "id" and "spare".
    auto read = d_local::Json_Arg<std::decay_t<decltype(slot)>>(command, name, args);
    if (read)
      slot = std::move(*read);
    else
      error = read.error;
  };
  (one(std::get<I>(values), names[I]), ...);
  (void)one;  // unused by commands without arguments
  if (!error.empty()) return result_t<std::tuple<A...>>::Fail(error);
  return result_t<std::tuple<A...>>::Ok(std::move(values));
}

// One command from its result description D (void: none), argument names and body.
template <class D, class... A>
command_t Cmd(const char* name, std::array<const char*, sizeof...(A)> names,
              answer_t (*body)(const host_t&, A...), bool async = false) {
  // Both lambdas capture by copy because they live on in the static table long after Cmd's
  // parameters are gone.
  auto describe = [=](tsTypes_t& types) {
    tsCommand_t sig{name, {}, std::nullopt, async};
    // Steps through the names while the fold steps through the types A, so names must stand in the
    // order of the body's parameters. A swapped pair still compiles, and a name left out becomes a
    // null pointer in the array.
    std::size_t i = 0;
    (sig.args.push_back({names[i++], d_local::Ts_Describe<A>(types)}), ...);
    (void)i;  // unused by commands without arguments
    // With D void the result stays nullopt. D is stated by hand in the table: bodies all return
    // answer_t, so the compiler can't notice when D and the JSON a body writes differ.
    if constexpr (!std::is_void_v<D>) sig.result = d_local::Ts_Describe<D>(types);
    return sig;
  };
  auto run = [=](const host_t& host, call_t& call) {
    // Bad arguments are answered here, before the body runs or a thread is started.
    auto values = ReadArgs<A...>(name, names, call.args, std::index_sequence_for<A...>{});
    if (!values) return call.respond(Fail(values.error));
    // The job owns copies of the host, the responder and the values, because on a worker it can
    // outlast this call. The responder is copied and not moved: if the thread can't start,
    // `call.respond` is still needed for the failure.
    auto job = [=, respond = call.respond, values = std::move(*values)] {
      // Puts the host in front of the values and spreads them as parameters: for Ru_Switch this
      // becomes body(host, id, on).
      respond(std::apply(body, std::tuple_cat(std::tie(host), values)));
    };
    if (!async) return job();
    // The administrator prompt may take minutes: the main thread stays free meanwhile.
    if (auto started = d_os::Os_StartThread(std::string("dorv-") + name, job); !started)
      call.respond(Fail(started.error));
  };
  return {name, describe, run};
}

using settingsOrError_t = orError_t<settings_t>;

// Built on the first call and shared from then on; the language makes that first building safe
// between threads. The order of the rows is the order of the bindings. A new command needs a body
// taking the host first, and a row with its result type, name and argument names.
const std::vector<command_t>& Table() {
  static const std::vector<command_t> table = {
      Cmd<d_local::constants_t>("D_Constants_f", {}, D_Constants),
      Cmd<std::optional<d_local::snapshotEvent_t>>("D_Latest_f", {}, D_Latest),
      Cmd<std::vector<d_local::point_t>>("D_History_f", {}, D_History),
      Cmd<void>("D_Quit_f", {}, D_Quit),
      Cmd<orError_t<nothing_t>>("D_Help_f", {}, D_Help),
      Cmd<orError_t<nothing_t>>("Gov_Spare_f", {"id", "spare"}, Gov_Spare),
      Cmd<orError_t<d_local::focus_t>>("Gov_Focus_f", {"on"}, Gov_Focus),
      Cmd<settings_t>("S_Get_f", {}, S_GetBody),
      Cmd<settingsOrError_t>("S_SetSteering_f", {"on"}, S_SetSteering),
      Cmd<settingsOrError_t>("S_SetSensitivity_f", {"sensitivity"}, S_SetSensitivity),
      Cmd<settingsOrError_t>("S_SetReserve_f", {"reserve"}, S_SetReserve),
      Cmd<settingsOrError_t>("S_SetTray_f", {"on"}, S_SetTray),
      Cmd<settingsOrError_t>("S_SetUpdates_f", {"on"}, S_SetUpdates),
      Cmd<orError_t<nothing_t>>("Upd_Open_f", {}, Upd_Open),
      Cmd<settingsOrError_t>("S_SetAppearance_f", {"appearance"}, S_SetAppearance),
      Cmd<settingsOrError_t>("S_SetStartup_f", {"on"}, S_SetStartup),
      Cmd<settingsOrError_t>("S_FocusApp_f", {"id"}, S_FocusApp),
      Cmd<settingsOrError_t>("S_UnfocusApp_f", {"exe"}, S_UnfocusApp),
      Cmd<bool>("Path_Get_f", {}, Path_GetBody),
      Cmd<orError_t<bool>>("Path_Set_f", {"on"}, Path_SetBody, true),
      Cmd<settingsOrError_t>("Ru_Save_f", {"rule"}, Ru_Save),
      Cmd<settingsOrError_t>("Ru_Remove_f", {"id"}, Ru_Remove),
      Cmd<settingsOrError_t>("Ru_Switch_f", {"id", "on"}, Ru_Switch),
      Cmd<settingsOrError_t>("Ru_Always_f", {"id", "lane"}, Ru_Always),
  };
  return table;
}

template <class P>
d_local::tsEvent_t Event(tsTypes_t& types) {
  // The event's name is derived from its payload type's name, so renaming the type renames the
  // event for the page too.
  d_local::tsType_t payload = d_local::Ts_Describe<P>(types);
  return {d_local::Ts_EventName(payload.name), payload.name};
}

}  // namespace

bool Sys_Invoke(const host_t& host, call_t call) {
  // A plain search from the top, ending at the first equal name; a second row with the same name
  // would never run.
  for (const command_t& command : Table()) {
    if (call.name != command.name) continue;
    command.run(host, call);
    return true;
  }
  return false;
}

std::vector<tsCommand_t> Sys_Commands(tsTypes_t& types) {
  std::vector<tsCommand_t> signatures;
  // Every row adds to the same `types`, so types shared by several commands are gathered in one
  // place.
  for (const command_t& command : Table()) signatures.push_back(command.describe(types));
  return signatures;
}

std::vector<d_local::tsEvent_t> Sys_Events(tsTypes_t& types) {
  return {Event<d_local::snapshotEvent_t>(types), Event<d_local::settingsEvent_t>(types),
          Event<d_local::closingEvent_t>(types)};
}

}  // namespace dorv_lib::d_cmds
