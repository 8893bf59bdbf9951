/*
 * Folds process views into groups of work and prints those, or the processes themselves, as a
 * table or as JSON. Cli_Groups does the folding for both Cli_Work and Cli_Missed, which hand their
 * groups to Cli_GroupTable or Cli_GroupsJson; Cli_Procs filters the single views instead. A text
 * answer from a dry run starts with a banner, while JSON goes out without one so that it stays
 * parseable.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

#include "d_local/json.h"
#include "front/d_cli/cli.h"
#include "front/d_term/out.h"
#include "front/d_term/pretty.h"
#include "front/d_term/text.h"
#include "steer/d_gov/gov.h"

namespace dorv_lib::d_cli {

using d_term::Out_Print;
using d_term::Out_PrintJson;
using d_term::Out_PrintRecords;
using d_term::Txt_Cut;
using d_term::Txt_Fixed;
using d_term::Txt_Left;
using d_term::Txt_Right;
using d_term::Txt_Safe;
using d_term::Txt_Short;

namespace {

// A key that orders 32-bit floats in their total order (-NaN < -inf < ... < -0 < +0 < ... < NaN).
std::int32_t TotalKey(float f) {
  // With the sign bit clear the mask is 0 and the bits already sort as an integer. With it set the
  // mask is 0x7FFFFFFF and flips all but the sign: -1 (0xBF800000) becomes 0xC07FFFFF and -2
  // (0xC0000000) becomes 0xBFFFFFFF, the smaller integer of the two.
  std::int32_t bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

bool Stuck(const std::optional<held_t>& h) {
  // These three outcomes feed stuckCpu; a process with no held reason, or with another one, adds
  // nothing to it.
  return h && (*h == held_t::Raised || *h == held_t::Changed || *h == held_t::Refused);
}

bool Busy(const procView_t& v) { return v.cpu >= 0.5f || v.step != step_t::Normal; }

void AppendOptText(const std::optional<std::string>& v, std::string& out) {
  if (v)
    d_local::Json_AppendText(*v, out);
  else
    out += "null";
}

void AppendTexts(const std::vector<std::string>& list, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    d_local::Json_AppendText(list[i], out);
  }
  out += ']';
}

// Nothing is escaped here, so pass only names without quotes, backslashes or control characters;
// text from processes or rules goes through Json_AppendText.
void AppendName(std::string_view name, std::string& out) {
  out += '"';
  out += name;
  out += '"';
}

}  // namespace

std::vector<group_t> Cli_Groups(const std::vector<procView_t>& views) {
  std::map<std::string, group_t> byId;
  for (const procView_t& v : views) {
    auto [it, made] = byId.try_emplace(v.group);
    group_t& g = it->second;
    // The first view of a group sets its title, lane, kind, rule and agent. Later members with the
    // same id add to the sums and lists but don't change these, so the order of the views matters
    // if members differ.
    if (made) {
      g.id = v.group;
      g.title = v.groupTitle;
      g.lane = v.lane;
      g.kind = v.kind;
      g.rule = v.rule;
      g.agent = v.agent;
      g.step = step_t::Normal;
      g.target = step_t::Normal;
    }
    g.cpu += v.cpu;
    if (Stuck(v.held)) g.stuckCpu += v.cpu;
    g.processes += 1;
    // max compares the enum values, so the order in which step_t declares its steps decides which
    // member's step and target the group shows.
    g.step = std::max(g.step, v.step);
    g.target = std::max(g.target, v.target);
    if (std::find(g.exes.begin(), g.exes.end(), v.exe) == g.exes.end()) g.exes.push_back(v.exe);
    // held and notes grow together, so notes[k] explains held[k]. Each reason is listed once, with
    // the note of the first member that has it.
    if (v.held && std::find(g.held.begin(), g.held.end(), *v.held) == g.held.end()) {
      g.held.push_back(*v.held);
      // The note Dorv gave knows what it alone knows (a Dorv that only watches).
      g.notes.push_back(v.note ? *v.note : d_gov::Gov_ReasonNote(*v.held));
    }
  }
  std::vector<group_t> groups;
  groups.reserve(byId.size());
  // The values are moved out, so byId must not be read after this. They come out in id order,
  // which the stable sort keeps for groups with equal cpu.
  for (auto& [id, g] : byId) groups.push_back(std::move(g));
  std::stable_sort(groups.begin(), groups.end(), [](const group_t& a, const group_t& b) {
    // Largest cpu first. Comparing the keys keeps the order strict even for NaN, which a plain >
    // on floats would not, and the sort relies on that.
    return TotalKey(a.cpu) > TotalKey(b.cpu);
  });
  return groups;
}

std::string Cli_GroupTable(const std::vector<group_t>& groups) {
  std::string text = Txt_Right("cpu%", 6) + "  " + Txt_Left("lane", 10) + "  " +
                     Txt_Left("step", 8) + "  " + Txt_Left("target", 8) + "  " + Txt_Right("n", 4) +
                     "  work\n";
  for (const group_t& g : groups) {
    // Titles are cleaned before they are cut, so the 52 counts what is printed, and then padded to
    // 52 so that the rule tags line up.
    text += Txt_Right(Txt_Fixed(g.cpu, 1), 6) + "  " + Txt_Left(Cli_EnumText(g.lane), 10) + "  " +
            Txt_Left(Cli_StepText(g.step), 8) + "  " + Txt_Left(Cli_StepText(g.target), 8) + "  " +
            Txt_Right(std::to_string(g.processes), 4) + "  " +
            Txt_Left(Txt_Cut(Txt_Safe(g.title), 52), 52);
    if (g.rule) text += "  [" + Txt_Safe(*g.rule) + "]";
    if (g.agent) text += "  by " + Txt_Safe(*g.agent);
    text += "\n";
    // 44 is the width of the columns before the work title (6, 10, 8, 8 and 4, with four gaps of
    // 2), so the "!" starts right under the title.
    for (const std::string& note : g.notes)
      text += std::string(44, ' ') + "  ! " + Txt_Safe(note) + "\n";
  }
  return text;
}

std::string Cli_GroupsJson(const std::vector<group_t>& groups) {
  std::string out = "[";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const group_t& g = groups[i];
    if (i) out += ',';
    out += "{\"id\":";
    d_local::Json_AppendText(g.id, out);
    out += ",\"title\":";
    d_local::Json_AppendText(g.title, out);
    out += ",\"lane\":";
    AppendName(d_local::Json_EnumName(g.lane), out);
    out += ",\"kind\":";
    AppendName(d_local::Json_EnumName(g.kind), out);
    out += ",\"rule\":";
    AppendOptText(g.rule, out);
    out += ",\"agent\":";
    AppendOptText(g.agent, out);
    out += ",\"step\":";
    AppendName(d_local::Json_EnumName(g.step), out);
    out += ",\"target\":";
    AppendName(d_local::Json_EnumName(g.target), out);
    out += ",\"cpu\":";
    d_local::Json_AppendF32(g.cpu, out);
    out += ",\"processes\":" + std::to_string(g.processes);
    out += ",\"exes\":";
    AppendTexts(g.exes, out);
    out += ",\"held\":[";
    for (std::size_t k = 0; k < g.held.size(); ++k) {
      if (k) out += ',';
      AppendName(d_local::Json_EnumName(g.held[k]), out);
    }
    out += "],\"stuckCpu\":";
    d_local::Json_AppendF32(g.stuckCpu, out);
    out += ",\"notes\":";
    AppendTexts(g.notes, out);
    out += '}';
  }
  out += ']';
  return out;
}

int Cli_Work(const seen_t& seen, bool json) {
  std::vector<group_t> groups = Cli_Groups(seen.procs);
  // JSON carries every group; the filter below is for the table only.
  if (json) return Out_PrintJson(Cli_GroupsJson(groups));
  std::vector<group_t> shown;
  // The sum decides: two processes at 0.3 % make a group of 0.6 %, which is shown here although
  // Cli_Procs hides both by default. An idle group still shows while its step isn't Normal.
  for (const group_t& g : groups)
    if (g.cpu >= 0.5f || g.step != step_t::Normal) shown.push_back(g);
  std::string text = seen.live ? "" : kDryBanner;
  text += Cli_GroupTable(shown);
  Out_Print(text);
  return 0;
}

int Cli_Missed(const seen_t& seen, bool json, float min) {
  std::vector<group_t> chosen;
  for (const group_t& g : Cli_Groups(seen.procs)) {
    // Written as a negated >= so that a NaN sum is left out too.
    if (!(g.cpu >= min)) continue;
    // One member held as System is enough to drop the whole group, whatever its other members use.
    if (std::find(g.held.begin(), g.held.end(), held_t::System) != g.held.end()) continue;
    bool untouched = g.lane == lane_t::Untouched;
    bool unnamed = g.lane == lane_t::Flexible && !g.rule;
    // Only the share of the stuck members counts. With min 5, a flexible group that has a rule and
    // uses 12 % is chosen at 6 % stuck but not at 3 %.
    bool stuck = g.stuckCpu >= min;
    if (untouched || unnamed || stuck) chosen.push_back(g);
  }
  if (json) return Out_PrintJson(Cli_GroupsJson(chosen));
  std::string text = seen.live ? "" : kDryBanner;
  if (chosen.empty()) {
    text += "nothing over " + Txt_Short(min) + " % cpu that Dorv leaves alone or can't name\n";
  } else {
    text += "busy work over " + Txt_Short(min) +
            " % cpu that Dorv leaves alone, can't name, or couldn't steer:\n\n";
    text += Cli_GroupTable(chosen);
    text += "\n`dorvctl why <pid>` shows how each was decided\n";
  }
  Out_Print(text);
  return 0;
}

int Cli_Procs(const seen_t& seen, bool json, bool all, const std::optional<std::string>& lane) {
  std::vector<procView_t> chosen;
  for (const procView_t& v : seen.procs) {
    // A given lane overrides both --all and the busy test, so idle processes of that lane are
    // listed as well.
    bool take = lane ? Cli_EnumText(v.lane) == *lane : (all || Busy(v));
    if (take) chosen.push_back(v);
  }
  if (json) return Out_PrintRecords(chosen);
  std::string text = seen.live ? "" : kDryBanner;
  text += Txt_Right("pid", 7) + "  " + Txt_Right("ppid", 7) + "  " + Txt_Right("cpu%", 6) + "  " +
          Txt_Left("lane", 10) + "  " + Txt_Left("step", 8) + "  " + Txt_Left("exe", 22) +
          "  title\n";
  for (const procView_t& v : chosen) {
    text += Txt_Right(std::to_string(v.pid), 7) + "  " + Txt_Right(std::to_string(v.ppid), 7) +
            "  " + Txt_Right(Txt_Fixed(v.cpu, 1), 6) + "  " + Txt_Left(Cli_EnumText(v.lane), 10) +
            "  " + Txt_Left(Cli_StepText(v.step), 8) + "  " +
            Txt_Left(Txt_Cut(Txt_Safe(v.exe), 22), 22) + "  " +
            Txt_Left(Txt_Cut(Txt_Safe(v.title), 52), 52);
    if (v.note) text += "  ! " + Txt_Safe(*v.note);
    text += "\n";
  }
  Out_Print(text);
  return 0;
}

}  // namespace dorv_lib::d_cli
