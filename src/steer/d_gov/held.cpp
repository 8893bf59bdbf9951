// Held processes on disk and their way back: the journal touched.json, put-back when steering
// goes off or the application quits, from the panic hook, and at the next start after a crash.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "d_local/json.h"
#include "d_log/log.h"
#include "install/d_settings/folder.h"
#include "install/d_settings/store.h"
#include "machine/d_os/files.h"
#include "steer/d_gov/gov.h"
#include "steer/d_gov/slot.h"

namespace dorv_lib::d_gov {

namespace {

std::string JournalPath(const std::string& folder) {
  return (std::filesystem::path(folder) / "touched.json").string();
}

// The top-level elements of a JSON array, as text, up to where the text stops making sense (a
// journal cut short by a crash in the middle of a write, or damaged by hand).
std::vector<std::string_view> Elements(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = text.find('[');
  if (at == std::string_view::npos) return out;
  int depth = 1;
  bool inString = false;
  size_t start = std::string_view::npos;
  for (size_t i = at + 1; i < text.size() && depth > 0; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (depth == 1 && start == std::string_view::npos && c != ',' && c != ']' &&
        !std::isspace(static_cast<unsigned char>(c)))
      start = i;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (depth == 1 && (c == '}' || c == ']') && start != std::string_view::npos) {
      out.push_back(text.substr(start, i + 1 - start));
      start = std::string_view::npos;
    }
  }
  return out;
}

// The processes a salvaged journal's index names that no entry read from it does.
std::vector<procKey_t> Unread(const std::vector<touched_t>& entries) {
  std::vector<procKey_t> unread;
  for (const touched_t& e : entries) {
    if (!e.all) continue;
    for (size_t k = 0; k + 1 < e.all->size(); k += 2) {
      const procKey_t key{uint32_t((*e.all)[k]), (*e.all)[k + 1]};
      const bool read = std::any_of(entries.begin(), entries.end(), [&](const touched_t& t) {
        return t.pid == key.pid && t.created == key.created;
      });
      if (!read) unread.push_back(key);
    }
    break;
  }
  return unread;
}

// What a journal that does not read whole still names: every entry that reads on its own.
// `lost` gets the pids named in the text no entry was read from.
std::vector<touched_t> Salvage(std::string_view text, std::vector<std::string>& lost) {
  std::vector<touched_t> entries;
  size_t readTo = 0;
  for (std::string_view element : Elements(text)) {
    auto one = d_local::Json_ReadJournal("[" + std::string(element) + "]");
    if (one && one->size() == 1) {
      entries.push_back(one->front());
      readTo = size_t(element.data() + element.size() - text.data());
    }
  }
  std::string_view rest = text.substr(readTo);
  for (size_t at = rest.find("\"pid\""); at != std::string_view::npos;
       at = rest.find("\"pid\"", at + 5)) {
    size_t digits = rest.find_first_of("0123456789", at + 5);
    if (digits == std::string_view::npos) break;
    size_t end = rest.find_first_not_of("0123456789", digits);
    lost.emplace_back(
        rest.substr(digits, (end == std::string_view::npos ? rest.size() : end) - digits));
  }
  return entries;
}

// A journal that does not read whole is kept beside the data as touched.unreadable.json, for
// a person to look at, with a warning that says what may be left changed.
std::string PidList(const std::vector<std::string>& pids) {
  std::string what = pids.empty() ? "" : " (pid";
  for (std::size_t i = 0; i < pids.size(); ++i) what += (i ? ", " : " ") + pids[i];
  if (!pids.empty()) what += ")";
  return what;
}

// `unread`: processes only the index named, put back from the band without their own levers.
void KeepUnreadable(const std::string& folder, const std::string& text, const std::string& error,
                    std::size_t read, const std::vector<std::string>& lost,
                    const std::vector<std::string>& unread) {
  const auto kept = d_settings::S_KeepAside(JournalPath(folder), text);
  const std::string indexed =
      unread.empty() ? ""
                     : std::to_string(unread.size()) +
                           " more it named in its index were taken out of the band without "
                           "knowing their own levers (a thread idle by their own choice is back "
                           "to normal, CPU masks were left as found)" +
                           PidList(unread) + "; ";
  d_log::Log_Warn(kGovTarget,
                  "Gov_Recover: the journal touched.json could not be read whole (" + error +
                      "); " + std::to_string(read) + " entries were read from it; " + indexed +
                      "what it named after them" + PidList(lost) +
                      " could not be put back unless it is found in dorv's CPU groups or among "
                      "the children of what was read. " +
                      (kept ? "It was kept as " + kept->filename().string()
                            : "It could not be kept aside: " + kept.error));
}

}  // namespace

namespace {

// A failed write is logged when it starts failing, not again on every retry.
void NoteJournal(gov_t& gov, const d_local::done_t& written) {
  if (!written && !gov.journalFailing) {
    d_log::Log_Warn(kGovTarget,
                    "Gov_Journal: " + written.error +
                        "; dorv holds no new work until it can write its journal again");
  } else if (written && gov.journalFailing) {
    d_log::Log_Info(kGovTarget, "Gov_Journal: the journal is written again");
  }
  gov.journalFailing = !written;
}

// A journalled entry as the machine layer needs it to find the children born of it.
d_os::bandRoot_t RootOf(const touched_t& e) {
  d_os::bandRoot_t root;
  root.pid = e.pid;
  root.created = e.created;
  root.since = e.since.value_or(0);
  if (e.fences) root.fences = *e.fences;
  if (e.fence && !root.Gave(e.fence)) root.fences.push_back(*e.fence);
  root.home = e.original.affinity;
  const auto& idle = e.original.ownIdle;
  root.ownIdle = idle && std::find(idle->begin(), idle->end(), e.pid) != idle->end();
  root.job = e.job.value_or(0);
  root.uid = e.uid.value_or(0);
  root.idleThreads = !e.policyKept.value_or(false) || e.lever == d_local::bandLever_t::Thread;
  root.lever = e.lever;
  if (e.reliefs) root.reliefs = *e.reliefs;
  return root;
}

// Ended held work as the journal names it: what finding the children it left needs.
touched_t EndedEntry(const d_os::bandRoot_t& r) {
  touched_t e;
  e.pid = r.pid;
  e.created = r.created;
  e.original.affinity = r.home;
  if (r.ownIdle) e.original.ownIdle = std::vector<uint32_t>{r.pid};
  e.step = step_t::Quiet;
  e.since = r.since;
  if (!r.fences.empty()) e.fences = r.fences;
  if (r.job != 0) e.job = r.job;
  if (r.uid != 0) e.uid = r.uid;
  e.ended = true;
  e.policyKept = !r.idleThreads;
  e.lever = r.lever;
  if (!r.reliefs.empty()) e.reliefs = r.reliefs;
  return e;
}

}  // namespace

std::optional<uint64_t> Gov_FenceOf(const touched_t& e, step_t step, uint64_t fenceMask) {
  const std::optional<uint64_t> set = Gov_StepLevers(e.original, step, fenceMask, false).affinity;
  return set != e.original.affinity ? set : std::nullopt;
}

bool Gov_NameFence(touched_t& e, std::optional<uint64_t> fence) {
  if (!fence) return false;
  if (!e.fences) e.fences.emplace();
  const bool added = std::find(e.fences->begin(), e.fences->end(), *fence) == e.fences->end();
  if (added) e.fences->push_back(*fence);
  const bool last = e.fence != fence;
  e.fence = fence;
  return added || last;
}

std::vector<uint64_t> Gov_FencesOf(const touched_t& e, uint64_t fenceMask) {
  std::vector<uint64_t> all = e.fences.value_or(std::vector<uint64_t>());
  for (const std::optional<uint64_t> fence : {e.fence, Gov_FenceOf(e, e.step, fenceMask)})
    if (fence && std::find(all.begin(), all.end(), *fence) == all.end()) all.push_back(*fence);
  return all;
}

d_os::bandRoot_t Gov_BandRoot(const touched_t& e, uint64_t fenceMask) {
  d_os::bandRoot_t root = RootOf(e);
  root.fences = Gov_FencesOf(e, fenceMask);
  return root;
}

born_t Gov_BornOf(const touched_t& e, uint64_t fenceMask) {
  return born_t{Gov_StepLevers(e.original, e.step, fenceMask, e.reliefLeft > 0), e.original,
                e.created, e.since.value_or(0), Gov_FencesOf(e, fenceMask)};
}

std::vector<d_os::bandRoot_t> Gov_BandRoots(const gov_t& gov) {
  std::vector<d_os::bandRoot_t> roots;
  roots.reserve(gov.heldProcs.size() + gov.endedRoots.size());
  for (const auto& [pid, e] : gov.heldProcs) roots.push_back(Gov_BandRoot(e, gov.fenceMask));
  for (const auto& [root, at] : gov.endedRoots) roots.push_back(root);
  return roots;
}

d_local::done_t Gov_Journal(gov_t& gov) {
  using d_local::done_t;
  if (!gov.journalDirty)
    return gov.journalFailing ? done_t::Fail("touched.json is not written yet") : done_t::Ok();
  gov.journalDirty = false;
  const std::optional<std::string> folder =
      gov.layer.dataFolder ? gov.layer.dataFolder() : std::nullopt;
  if (!folder) return done_t::Ok();
  const std::string path = JournalPath(*folder);
  if (gov.heldProcs.empty() && gov.endedRoots.empty()) {
    // Nothing held needs no journal; whether one can be written is told by the next write.
    (void)d_os::Os_RemoveFile(path);
    return done_t::Ok();
  }
  // Each entry with every mask dorv gave it, for the children a later run must put back.
  std::vector<touched_t> held;
  held.reserve(gov.heldProcs.size() + gov.endedRoots.size());
  std::vector<int64_t> all;
  for (const auto& [pid, e] : gov.heldProcs) {
    touched_t& named = held.emplace_back(e);
    if (!named.fence) named.fence = Gov_FenceOf(e, e.step, gov.fenceMask);
    if (std::vector<uint64_t> fences = Gov_FencesOf(e, gov.fenceMask); !fences.empty())
      named.fences = std::move(fences);
    all.insert(all.end(), {int64_t(e.pid), e.created});
  }
  for (const auto& [root, at] : gov.endedRoots) held.push_back(EndedEntry(root));
  // The first entry names every held one: a cut journal still says what it held.
  held.front().all = std::move(all);
  std::vector<const touched_t*> entries;
  entries.reserve(held.size());
  for (const touched_t& e : held) entries.push_back(&e);
  std::string text;
  d_local::Json_WriteJournal(entries, text);
  const d_local::done_t written = d_os::Os_WriteAtomic(path, text);
  NoteJournal(gov, written);
  // Tried again at the next tick, whether or not anything changes.
  if (!written) gov.journalDirty = true;
  return written;
}

void Gov_PutBack(gov_t& gov) {
  const std::vector<d_os::bandRoot_t> held = Gov_BandRoots(gov);
  for (auto& [pid, e] : gov.heldProcs) {
    Gov_KeepTheirMask(gov, e, nullptr);
    const auto err = gov.layer.setLevers ? gov.layer.setLevers(e.pid, e.created, e.original)
                                         : std::optional<osErr_t>(osErr_t::OS_DENIED);
    if (err && *err == osErr_t::OS_DENIED) {
      d_log::Log_Warn(kGovTarget,
                      "Gov_PutBack: the system refused putting back pid " + std::to_string(e.pid));
    }
    gov.born[pid] = Gov_BornOf(e, gov.fenceMask);
  }
  // Children born in the band since the last tick are in no entry yet, and the workers and
  // daemons of ended held work in none at all. Once they are back, ended work is done with.
  if (gov.layer.clearBand) gov.layer.clearBand(held);
  if (!gov.heldProcs.empty() || !gov.endedRoots.empty()) gov.journalDirty = true;
  gov.endedRoots.clear();
  gov.heldProcs.clear();
  gov.pending.clear();
  gov.totals.clear();
  // A failed write is logged and tried again at the next tick.
  (void)Gov_Journal(gov);
}

void Gov_RecoverWith(const govLayer_t& layer) {
  const std::optional<std::string> folder = layer.dataFolder ? layer.dataFolder() : std::nullopt;
  if (!folder) return;
  if (layer.scope) layer.scope(*folder);
  const std::string path = JournalPath(*folder);
  // A journal that is missing, or can't be read, names nothing to put back; nor does anything
  // that isn't the journal dorv writes: a link (never followed to another file), a FIFO (never
  // waited on), or a file of another user.
  const auto journal = d_os::Os_ReadOwnFile(path);
  if (!journal)
    d_log::Log_Warn(kGovTarget, "Gov_Recover: touched.json was not read: " + journal.error);
  const std::optional<std::string> text = journal ? *journal : std::nullopt;
  std::vector<touched_t> entries;
  std::vector<std::string> refused;
  if (text) {
    if (auto read = d_local::Json_ReadJournal(*text)) {
      entries = std::move(*read);
    } else {
      std::vector<std::string> lost;
      entries = Salvage(*text, lost);
      // Named only by the index: dorv held them, so the band is dorv's; what else they had is
      // not known, so no mask is touched.
      std::vector<std::string> unread;
      for (const procKey_t& key : Unread(entries)) {
        std::erase(lost, std::to_string(key.pid));
        unread.push_back(std::to_string(key.pid));
        if (layer.setLevers) (void)layer.setLevers(key.pid, key.created, levers_t{});
      }
      KeepUnreadable(*folder, *text, read.error, entries.size(), lost, unread);
    }
  }
  std::size_t done = 0;
  std::vector<d_os::bandRoot_t> keys;
  std::size_t named = 0;
  for (const touched_t& t : entries) {
    keys.push_back(RootOf(t));
    // Ended work is named for the children it left, which clearing the band finds.
    if (t.ended.value_or(false)) continue;
    ++named;
    // The journal is a file anyone with the user's rights could have written: never let it
    // raise a process above normal.
    levers_t original = t.original;
    original.priority = Gov_NormalOrBelow(original.priority);
    // An earlier version's band put the threads into SCHED_IDLE in its CPU group too: they go
    // back first, as that version put them back.
    if (keys.back().idleThreads && layer.leaveIdle)
      (void)layer.leaveIdle(t.pid, t.created, original.ownIdle);
    const auto err = layer.setLevers ? layer.setLevers(t.pid, t.created, original)
                                     : std::optional<osErr_t>(osErr_t::OS_DENIED);
    if (!err) ++done;
    if (err == osErr_t::OS_DENIED) refused.push_back(std::to_string(t.pid));
  }
  if (text) {
    d_log::Log_Info(kGovTarget, "Gov_Recover: put back " + std::to_string(done) + " of " +
                                    std::to_string(named) +
                                    " processes an earlier dorv left changed");
  }
  if (!refused.empty()) {
    d_log::Log_Warn(kGovTarget, "Gov_Recover: the system refused putting back" + PidList(refused));
  }
  // The journal names what was held, not the children born in the band since its last write.
  const std::size_t born = layer.clearBand ? layer.clearBand(keys) : 0;
  if (born > 0) {
    d_log::Log_Info(kGovTarget, "Gov_Recover: put back " + std::to_string(born) +
                                    " more processes an earlier dorv left in the background band");
  }
  (void)d_os::Os_RemoveFile(path);
}

gov_t Gov_Make(govLayer_t layer, bool probeOn) {
  Gov_RecoverWith(layer);  // names the layer's scope too
  gov_t gov;
  gov.layer = std::move(layer);
  if (gov.layer.cores == 0) gov.layer.cores = 1;
  if (gov.layer.sample) (void)gov.layer.sample();
  gov.builtins = d_rules::Ru_Builtins();
  gov.probeOn = probeOn;
  return gov;
}

// ---- the process-wide slot ----------------------------------------------------------------

govSlot_t& Gov_Slot() {
  static govSlot_t slot;
  return slot;
}

void govLock_t::lock() {
  m.lock();
  owner.store(std::this_thread::get_id());
}

bool govLock_t::try_lock() {
  if (owner.load() == std::this_thread::get_id()) return false;
  if (!m.try_lock()) return false;
  owner.store(std::this_thread::get_id());
  return true;
}

void govLock_t::unlock() {
  owner.store(std::thread::id());
  m.unlock();
}

void Gov_Init(bool probeOn) { Gov_Install(Gov_Make(Gov_RealLayer(), probeOn)); }

void Gov_Install(gov_t gov) {
  govSlot_t& slot = Gov_Slot();
  std::lock_guard guard(slot.lock);
  slot.gov = std::move(gov);
}

void Gov_ResetForTests() {
  govSlot_t& slot = Gov_Slot();
  std::lock_guard guard(slot.lock);
  slot.gov.reset();
}

std::optional<snapshotEvent_t> Gov_Tick() {
  govSlot_t& slot = Gov_Slot();
  std::lock_guard guard(slot.lock);
  // Read under the lock: steering switched off saves the settings and then puts back under
  // this lock, so a tick that read them earlier would hold work again after the put-back.
  const settings_t settings = d_settings::S_Get();
  if (!slot.gov) return std::nullopt;
  return Gov_TickOn(*slot.gov, settings);
}

void Gov_PutBackAll(bool quitting) {
  govSlot_t& slot = Gov_Slot();
  std::lock_guard guard(slot.lock);
  if (!slot.gov) return;
  Gov_PutBack(*slot.gov);
  if (quitting) slot.gov->quitting = true;
}

void Gov_PutBackOnPanic() {
  govSlot_t& slot = Gov_Slot();
  // The panicking thread may hold the lock itself; `try_lock` answers false then, and the
  // journal, at most one tick behind, says what to put back.
  std::unique_lock guard(slot.lock, std::try_to_lock);
  if (!guard.owns_lock()) {
    Gov_Recover();
    return;
  }
  if (!slot.gov) return;
  Gov_PutBack(*slot.gov);
  slot.gov->quitting = true;
}

void Gov_Recover() {
  govLayer_t layer;
  layer.setLevers = [](uint32_t pid, int64_t created, const levers_t& levers) {
    return d_os::Os_SetLevers(pid, created, levers);
  };
  layer.dataFolder = []() -> std::optional<std::string> {
    if (const auto dir = d_settings::S_DataDir()) return dir->string();
    return std::nullopt;
  };
  layer.scope = [](const std::string& folder) { d_os::Os_BandScope(folder); };
  layer.clearBand = [](const std::vector<d_os::bandRoot_t>& held) {
    return d_os::Os_ClearBand(held);
  };
  layer.leaveIdle = [](uint32_t pid, int64_t created,
                       const std::optional<std::vector<uint32_t>>& keep) {
    return d_os::Os_LeaveIdle(pid, created, keep);
  };
  Gov_RecoverWith(layer);
}

focus_t Gov_SetFocusOn(gov_t& gov, bool on) {
  if (on != gov.focusByHand) {
    d_log::Log_Info(kGovTarget,
                    std::string("Gov_SetFocus: focus ") + (on ? "on" : "off") + " by hand");
  }
  gov.focusByHand = on;
  focus_t f{};
  f.manual = on;
  if (gov.latest) {
    gov.latest->focus.manual = on;
    f.app = gov.latest->focus.app;
  }
  return f;
}

govResult_t<focus_t> Gov_SetFocus(bool on) {
  govSlot_t& slot = Gov_Slot();
  std::lock_guard guard(slot.lock);
  if (!slot.gov) return govResult_t<focus_t>::Fail(kStillStarting);
  return govResult_t<focus_t>::Ok(Gov_SetFocusOn(*slot.gov, on));
}

}  // namespace dorv_lib::d_gov
