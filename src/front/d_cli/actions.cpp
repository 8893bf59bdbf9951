/*
 * Prints two reports from the context built for the run: the actions held in its snapshot, and the
 * slow answers asked of the application's API. Both gather a list first and return it as records
 * when JSON is wanted, before checking whether the application is live. Only the text form
 * explains an application that isn't running. Ages in both tables are measured against the
 * snapshot's clock, not the current time.
 */
#include "d_local/json.h"
#include "front/d_api/client.h"
#include "front/d_cli/cli.h"
#include "front/d_term/out.h"
#include "front/d_term/pretty.h"
#include "front/d_term/text.h"
#include "machine/d_probe/probe.h"

namespace dorv_lib::d_cli {

using d_term::Out_Print;
using d_term::Out_PrintRecords;
using d_term::Txt_Fixed;
using d_term::Txt_Left;
using d_term::Txt_Right;
using d_term::Txt_Safe;

namespace {

// Whole seconds between an entry and the snapshot's tick, by the snapshot's clock.
std::uint64_t AgeSecs(const seen_t& seen, std::uint64_t at) {
  // Without a snapshot there is no clock to measure against, so the age reads 0.
  if (!seen.snapshot) return 0;
  std::uint64_t now = seen.snapshot->point.at;
  // An entry later than the snapshot would wrap the unsigned subtraction, so it counts as 0 s old.
  // Otherwise milliseconds are cut to whole seconds: 15400 - 12500 = 2900 gives 2.
  return at > now ? 0 : (now - at) / 1000;
}

}  // namespace

// The order of the tests matters: a missing answer outranks a known share of running time, and the
// program's name is looked at only when that share is unknown.
std::string_view Cli_StallCause(const stall_t& s) {
  if (!s.answered) return "no answer at all: hung, or stuck far behind";
  if (s.ran)
    return *s.ran >= 0.5f ? "busy with its own work: steering can't help"
                          : "waiting: for a cpu, the disk or a lock";
  if (s.exe.starts_with("console")) return "a console window: can't be told";
  return "the system wouldn't say";
}

// Exactly one of the three groups grows with each call, so they add up to count. The 0.5 limit is
// the same as in Cli_StallCause and has to change with it, or the totals would contradict the
// rows.
void stallCounts_t::Add(const stall_t& s) {
  ++count;
  if (!s.ran)
    ++other;
  else if (*s.ran >= 0.5f)
    ++busy;
  else
    ++waiting;
}

int Cli_Actions(const seen_t& seen, bool json) {
  // The snapshot keeps its actions oldest first; the report shows them newest first.
  std::vector<action_t> list;
  if (seen.snapshot) list.assign(seen.snapshot->actions.rbegin(), seen.snapshot->actions.rend());
  if (json) return Out_PrintRecords(list);
  if (!seen.live) {
    Out_Print("Dorv isn't running: it has done nothing\n");
    return 0;
  }
  std::string text;
  for (const action_t& a : list) {
    text += Txt_Right(std::to_string(AgeSecs(seen, a.at)), 5) + " s ago  " +
            Txt_Left(Cli_StepText(a.from), 8) + " -> " + Txt_Left(Cli_StepText(a.to), 8) + " " +
            Txt_Right(std::to_string(a.processes), 4) + "  " + Txt_Safe(a.title) + "  (" +
            std::string(a.focus ? "focus" : Cli_PressureText(a.pressure)) + ")\n";
  }
  Out_Print(text);
  return 0;
}

int Cli_Stalls(const seen_t& seen, bool json) {
  std::vector<stall_t> list;
  if (seen.api) {
    auto got = d_api::Api_GetStalls(*seen.api);
    if (got) list = std::move(*got);
  }
  if (json) return Out_PrintRecords(list);
  if (!seen.live) {
    Out_Print("Dorv isn't running: nothing was measured\n");
    return 0;
  }
  // This test has to follow the live check, because an empty list also comes from a context
  // without an API.
  if (list.empty()) {
    Out_Print(d_probe::kFrontMeasured
                  ? "no answer from the window in front has taken 100 ms or more since Dorv "
                    "started\n"
                  : "Dorv doesn't measure how quickly the window in front answers on Linux: "
                    "there are no slow answers to list\n");
    return 0;
  }
  // The header's widths mirror the rows below: the 8 for "ago" is a 6-wide age plus " s". Change
  // them together.
  std::string text = Txt_Right("ago", 8) + "  " + Txt_Right("ms", 7) + "  " +
                     Txt_Right("running", 7) + "  " + Txt_Left("app", 20) + "  why\n";
  stallCounts_t n;
  // Walked backwards for the table only; the JSON above keeps the order received, unlike
  // Cli_Actions, which reverses its list for both forms.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const stall_t& s = *it;
    // The share is a fraction, so 0.5 shows as "50 %", and an unknown one as "?".
    std::string ran = s.ran ? Txt_Fixed(*s.ran * 100.0f, 0) + " %" : "?";
    text += Txt_Right(std::to_string(AgeSecs(seen, s.at)), 6) + " s  " +
            Txt_Right(Txt_Fixed(s.ms, 0), 7) + "  " + Txt_Right(ran, 7) + "  " +
            Txt_Left(Txt_Safe(s.exe), 20) + "  " + std::string(Cli_StallCause(s)) + "\n";
    n.Add(s);
  }
  text += "\n" + std::to_string(n.count) + " slow answers: " + std::to_string(n.busy) +
          " busy with their own work, " + std::to_string(n.waiting) + " waiting, " +
          std::to_string(n.other) + " unknown\n";
  Out_Print(text);
  return 0;
}

}  // namespace dorv_lib::d_cli
