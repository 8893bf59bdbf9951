/*
 * Explains how a process came by its lane: Cli_Why turns the asked text into a list of matches,
 * Cli_ParentChain climbs from each match to its ancestors, and the result goes out as JSON or as
 * indented text. The text form also reads each shown process's present levers and words them
 * through Cli_LeversText and CpusText. Matches and chains come from the views in `seen`, while
 * OwnChain and the levers ask the machine during the call, so the two can differ a little.
 */
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "d_local/json.h"
#include "d_local/utf8.h"
#include "front/d_cli/cli.h"
#include "front/d_cli/machine.h"
#include "front/d_term/out.h"
#include "front/d_term/pretty.h"
#include "front/d_term/text.h"
#include "steer/d_rules/names/names.h"

namespace dorv_lib::d_cli {

using d_term::Out_Error;
using d_term::Out_Print;
using d_term::Out_PrintJson;
using d_term::Txt_Safe;

namespace {

// Counts the process itself, so a chain has at most 32 ancestors. The climb starts at the process,
// so a longer chain loses its oldest ones.
constexpr std::size_t kChainMax = 33;
constexpr std::size_t kBlocks = 8;

// The tool itself and its ancestors, by the machine's current list; empty when the tool is not
// in it. Loose text matches leave these out: the shell or agent that ran `why claude` mentions
// the word too.
std::unordered_set<std::uint32_t> OwnChain() {
  std::vector<procLink_t> list = Cli_ListLinks();
  std::unordered_set<std::uint32_t> set;
  std::uint32_t own = static_cast<std::uint32_t>(::getpid());
  auto cur =
      std::find_if(list.begin(), list.end(), [&](const procLink_t& p) { return p.pid == own; });
  if (cur == list.end()) return set;
  set.insert(cur->pid);
  for (;;) {
    const procLink_t& c = *cur;
    auto parent = std::find_if(list.begin(), list.end(), [&](const procLink_t& p) {
      // A pid can be used again once a parent has ended, so a process created after its supposed
      // child is not its parent. The middle test stops a process that names itself as parent.
      return p.pid == c.ppid && p.pid != c.pid && p.created <= c.created;
    });
    // Entries with equal creation times could name each other as parent; the set ends such a
    // circle.
    if (parent == list.end() || set.count(parent->pid)) break;
    set.insert(parent->pid);
    cur = parent;
  }
  return set;
}

// With 8 cpus, 0xff gives "all", 0x3c gives "2-5 of 8", and 0x05, which has a gap, gives "0x5".
std::string CpusText(std::uint64_t mask, std::uint32_t cores) {
  bool all;
  // The bits above the last cpu are filled in before comparing, so they don't matter. Shifting by
  // 64 is undefined, and with 0 cores the fill would turn every mask into "all"; outside 1 to 63
  // the mask must therefore have all 64 bits set.
  if (cores >= 1 && cores <= 63)
    all = (mask | (~std::uint64_t(0) << cores)) == ~std::uint64_t(0);
  else
    all = mask == ~std::uint64_t(0);
  if (all) return "all";
  if (mask == 0) return "none";
  int low = std::countr_zero(mask);
  int high = 63 - std::countl_zero(mask);
  // A run from bit 0 to bit 63 would need a shift by 64, so it is written out as the full mask.
  std::uint64_t run = (high - low == 63) ? ~std::uint64_t(0)
                                         : (((std::uint64_t(1) << (high - low + 1)) - 1) << low);
  if (mask == run)
    return std::to_string(low) + "-" + std::to_string(high) + " of " + std::to_string(cores);
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(mask));
  return buf;
}

}  // namespace

// A lever without a value, or with a number outside its table, reads "?". Disk counts from 0 and
// memory from 1, so disk 2 and memory 5 are both "normal".
std::string Cli_LeversText(const levers_t& l, std::uint32_t cores) {
  static const char* const kDisk[] = {"very low", "low", "normal", "high"};
  static const char* const kMemory[] = {"very low", "low", "medium", "below normal", "normal"};
  std::string disk = l.io && *l.io < 4 ? kDisk[*l.io] : "?";
  std::string memory = l.memory && *l.memory >= 1 && *l.memory <= 5 ? kMemory[*l.memory - 1] : "?";
  std::string eco = "?";
  // The first word's low bit says whether the mode is set at all, the second's which way: {0, 1}
  // is "the system decides", {1, 1} is "on", {1, 0} is "off".
  if (l.eco) eco = !((*l.eco)[0] & 1) ? "the system decides" : ((*l.eco)[1] & 1) ? "on" : "off";
  std::string cpus = l.affinity ? CpusText(*l.affinity, cores) : "?";
  return std::string("priority ") + d_local::Levers_PriorityName(l.priority) + ", disk " + disk +
         ", memory " + memory + ", efficiency mode " + eco + ", cpus " + cpus;
}

std::vector<std::vector<procView_t>> Cli_ParentChain(const std::vector<procView_t>& matches,
                                                     const std::vector<procView_t>& views) {
  std::vector<std::vector<procView_t>> chains;
  for (const procView_t& m : matches) {
    std::vector<procView_t> chain{m};
    std::unordered_set<std::uint32_t> seen{m.pid};
    while (chain.size() < kChainMax) {
      const procView_t cur = chain.back();
      auto parent = std::find_if(views.begin(), views.end(), [&](const procView_t& v) {
        return v.pid == cur.ppid && v.pid != cur.pid && v.created <= cur.created;
      });
      if (parent == views.end() || seen.count(parent->pid)) break;
      seen.insert(parent->pid);
      chain.push_back(*parent);
    }
    // Gathered from the process upwards, then turned round: the oldest ancestor comes first and
    // the match last, which the indentation in Cli_Why relies on.
    std::reverse(chain.begin(), chain.end());
    chains.push_back(std::move(chain));
  }
  return chains;
}

// Returns 2 for a target that can't be used, 1 when a search by name finds nothing, and 0 after
// printing text; with `json` the result is that of Out_PrintJson.
int Cli_Why(const seen_t& seen, bool json, const std::string& asked) {
  const std::string target(d_local::Utf8_Trim(asked));
  if (target.empty()) {
    Out_Error("why takes a pid or a program's name, not blank text");
    return 2;
  }
  // Digits name a pid and nothing else: a pid that is no live process never falls back to a
  // search by name, which would answer with some other process.
  const bool digits =
      std::all_of(target.begin(), target.end(), [](char c) { return c >= '0' && c <= '9'; });
  auto pid = Cli_ReadUnsigned(target, std::numeric_limits<std::uint32_t>::max());
  if (digits && (!pid || std::none_of(seen.procs.begin(), seen.procs.end(),
                                      [&](const procView_t& v) { return v.pid == *pid; }))) {
    Out_Error("no process has pid " + target + ": give the pid of a running process, or a name");
    return 2;
  }
  std::string lowered = d_rules::Ru_Lower(target);
  std::unordered_set<std::uint32_t> own = OwnChain();

  std::vector<procView_t> matches;
  auto collect = [&](auto test) {
    for (const procView_t& v : seen.procs)
      if (test(v)) matches.push_back(v);
    return !matches.empty();
  };
  // Tests run from strict to loose and stop at the first that finds anything, so `matches` never
  // mixes them: if a program is called exactly "node", one called "node-gyp" is not listed for
  // "node".
  bool found = (pid && collect([&](const procView_t& v) { return v.pid == *pid; })) ||
               collect([&](const procView_t& v) { return d_rules::Ru_Lower(v.exe) == lowered; }) ||
               collect([&](const procView_t& v) {
                 return d_rules::Ru_Lower(v.title).starts_with(lowered);
               }) ||
               collect([&](const procView_t& v) {
                 return !own.count(v.pid) &&
                        (d_rules::Ru_Lower(v.exe).find(lowered) != std::string::npos ||
                         d_rules::Ru_Lower(v.command).find(lowered) != std::string::npos);
               });
  if (!found) {
    Out_Error("no process matches " + target);
    return 1;
  }

  if (json) {
    std::string compact = "[";
    // JSON carries a chain for every match; the limit of kBlocks is for the text form alone.
    auto chains = Cli_ParentChain(matches, seen.procs);
    for (std::size_t i = 0; i < chains.size(); ++i) {
      if (i) compact += ',';
      d_local::Json_Write(chains[i], compact);
    }
    compact += ']';
    return Out_PrintJson(compact);
  }

  // Without a snapshot the count is 0, and CpusText then says "all" only for a full 64-bit mask.
  std::uint32_t cores = seen.snapshot ? seen.snapshot->cores : 0;
  std::string text = seen.live ? "" : kDryBanner;
  std::vector<procView_t> shown(matches.begin(),
                                matches.begin() + std::min(matches.size(), kBlocks));
  // One chain comes back for each entry of `shown`, in the same order, so index `k` fits both.
  auto chains = Cli_ParentChain(shown, seen.procs);
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const procView_t& m = shown[k];
    text += Txt_Safe(m.title) + " (pid " + std::to_string(m.pid) +
            "): " + std::string(Cli_EnumText(m.lane)) + " / " + std::string(Cli_StepText(m.step)) +
            " -> " + std::string(Cli_StepText(m.target)) + "  [" +
            Txt_Safe(m.rule.value_or("no rule")) + "]\n";
    for (std::size_t i = 0; i < chains[k].size(); ++i) {
      const procView_t& v = chains[k][i];
      text += "  " + std::string(2 * i, ' ') + (i ? "\xE2\x94\x94" : "") + " " + Txt_Safe(v.exe) +
              " (" + std::to_string(v.pid) + "): " + std::string(Cli_EnumText(v.lane)) +
              ", own rule: " + Txt_Safe(v.own.value_or("none")) +
              (v.note ? "  ! " + Txt_Safe(*v.note) : "") + "\n";
    }
    text += "  command: " + Txt_Safe(m.command) + "\n";
    // If the levers can't be read, the error text takes their place and the rest of the block
    // still stands.
    auto levers = Cli_ReadLeversNow(m.pid, m.created);
    text += "  levers now: " + (levers ? Cli_LeversText(*levers, cores) : levers.error) + "\n\n";
  }
  if (matches.size() > kBlocks)
    text += "... and " + std::to_string(matches.size() - kBlocks) + " more; give a pid\n";
  Out_Print(text);
  return 0;
}

}  // namespace dorv_lib::d_cli
