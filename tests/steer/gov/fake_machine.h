// A fake process table with fake levers for the governor's logic. It behaves like the Linux
// layer: only the background band (priority 0x40) is visible; setting any other priority moves
// a process out of the band and leaves everything else alone. Pids start above the kernel's
// highest pid, so nothing here can name a real process.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "steer/d_gov/gov.h"
#include "steer/d_rules/names/names.h"

namespace dorv_lib::d_gov::test {

inline constexpr uint32_t kBasePid = 5000000;
inline constexpr uint32_t kOwnPid = 4999999;

// The fake machine has no PID namespaces.
inline bool NoReaper(uint32_t) { return false; }

struct fakeProc_t {
  proc_t p;
  uint32_t priority = 0x20;          // what reading the levers gives
  bool deny = false;                 // the system refuses reads and changes
  bool gone = false;                 // the process ended after the sample
  bool refuseLate = false;           // a change takes effect, then a later lever is refused
  levers_t lastSet;                  // what was set last
  std::optional<uint64_t> affinity;  // the CPU mask reading gives, set by a change
  std::optional<std::vector<uint32_t>> ownIdle;  // the idle threads reading gives
  uint32_t pgrp = 0;                             // process group, 0: none
};

struct fakeMachine_t {
  std::vector<fakeProc_t> procs;  // the sampler's order
  float busy = 10;
  bool valid = true;
  bool failListing = false;          // the listing fails: an empty sample
  uint64_t now = 1'700'000'000'000;  // the wall clock
  uint64_t mono = 5'000;             // the monotonic clock
  int reads = 0;
  int sets = 0;
  int reliefs = 0;  // calls to relieve
  // The lever the band takes here; the start-time clock, which the test moves on.
  d_local::bandLever_t lever = d_local::bandLever_t::Thread;
  int64_t started = 10'000;
  std::string folder;

  fakeProc_t* Find(uint32_t pid) {
    for (fakeProc_t& f : procs) {
      if (f.p.pid == pid) return &f;
    }
    return nullptr;
  }

  fakeProc_t& Add(uint32_t pid, uint32_t ppid, std::string name, int64_t created,
                  std::vector<std::string> args = {}) {
    fakeProc_t f;
    f.p.pid = pid;
    f.p.ppid = ppid;
    f.p.name = name;
    f.p.created = created;
    f.p.uid = 1000;
    f.p.args = args.empty() ? std::vector<std::string>{name} : args;
    f.p.words = d_rules::Ru_NameProc(f.p.args);
    f.p.memory = 1 << 20;
    procs.push_back(f);
    return procs.back();
  }

  void Remove(uint32_t pid) {
    std::erase_if(procs, [&](const fakeProc_t& f) { return f.p.pid == pid; });
  }

  govLayer_t Layer() {
    govLayer_t l;
    l.cores = 8;
    l.ownPid = kOwnPid;
    l.sample = [this] {
      govSample_t s;
      s.busy = busy;
      s.valid = valid;
      if (!failListing) {
        for (const fakeProc_t& f : procs) {
          s.procs.push_back(f.p);
          s.procs.back().pgrp = f.pgrp;
        }
      }
      return s;
    };
    l.readLevers = [this](uint32_t pid, int64_t created) -> std::variant<levers_t, osErr_t> {
      ++reads;
      fakeProc_t* f = Find(pid);
      if (!f || f->p.created != created || f->gone) return osErr_t::OS_GONE;
      if (f->deny) return osErr_t::OS_DENIED;
      levers_t current;
      current.priority = f->priority;
      current.affinity = f->affinity;
      current.ownIdle = f->ownIdle;
      return current;
    };
    l.setLevers = [this](uint32_t pid, int64_t created,
                         const levers_t& levers) -> std::optional<osErr_t> {
      ++sets;
      fakeProc_t* f = Find(pid);
      if (!f || f->p.created != created || f->gone) return osErr_t::OS_GONE;
      if (f->deny) return osErr_t::OS_DENIED;
      f->lastSet = levers;
      if (levers.affinity && f->affinity) f->affinity = levers.affinity;
      if (levers.priority == 0x40) {
        f->priority = 0x40;
      } else if (f->priority == 0x40) {
        f->priority = 0x20;
      }
      if (f->refuseLate) return osErr_t::OS_DENIED;
      return std::nullopt;
    };
    l.relieve = [this, set = l.setLevers](uint32_t pid, int64_t created, const levers_t& levers) {
      ++reliefs;
      return set(pid, created, levers);
    };
    l.leverOf = [this](uint32_t pid,
                       int64_t created) -> std::variant<d_local::bandLever_t, osErr_t> {
      fakeProc_t* f = Find(pid);
      if (!f || f->p.created != created || f->gone) return osErr_t::OS_GONE;
      return lever;
    };
    l.createdNow = [this] { return started; };
    // The machine layer's decision over the fake table, where the band is the thread lever
    // alone (no CPU group).
    l.bornOf = [this](uint32_t pid, int64_t created,
                      const std::vector<d_os::bandRoot_t>& roots) -> d_os::bornFix_t {
      fakeProc_t* f = Find(pid);
      if (!f || f->p.created != created) return {};
      auto look = [this](uint32_t at) -> std::optional<d_os::bornRow_t> {
        fakeProc_t* a = Find(at);
        if (!a) return std::nullopt;
        return d_os::bornRow_t{a->p.ppid, a->pgrp, a->p.created, 0, a->p.uid, at};
      };
      const d_os::bandRoot_t* root = d_os::Os_BornRoot(
          look, NoReaper, {f->p.ppid, f->pgrp, f->p.created, 0, f->p.uid, pid}, roots, f->affinity);
      d_os::bornCase_t c;
      c.related = root != nullptr;
      c.mainIdle = f->priority == 0x40;
      c.mask = f->affinity;
      const d_os::bornRow_t row{f->p.ppid, f->pgrp, f->p.created, 0, f->p.uid, pid};
      return d_os::Os_BornFix(c, root, d_os::Os_ReliefRoot(row, roots, f->affinity));
    };
    l.moveMask = [this](uint32_t pid, int64_t created, uint64_t from,
                        uint64_t to) -> std::optional<osErr_t> {
      ++sets;
      fakeProc_t* f = Find(pid);
      if (!f || f->p.created != created || f->gone) return osErr_t::OS_GONE;
      if (f->affinity == from) f->affinity = to;
      return std::nullopt;
    };
    l.nowMs = [this] { return now; };
    l.monoMs = [this] { return mono; };
    l.dataFolder = [this]() -> std::optional<std::string> {
      if (folder.empty()) return std::nullopt;
      return folder;
    };
    return l;
  }
};

// Rules for the fake: "bgwork" is background build work that hands its decision to its
// children; "solo" is background work whose children are on their own; "flexwork" is flexible.
inline rule_t FakeRule(std::string id, std::string exe, lane_t lane, bool children,
                       kind_t kind = kind_t::Build) {
  rule_t r;
  r.id = "yours." + id;
  r.name = id;
  r.exe = {std::move(exe)};
  r.lane = lane;
  r.kind = kind;
  r.children = children;
  return r;
}

inline settings_t FakeSettings() {
  settings_t s;
  s.rules = {FakeRule("bgwork", "bgwork", lane_t::Background, true),
             FakeRule("solo", "solo", lane_t::Background, false),
             FakeRule("flexwork", "flexwork", lane_t::Flexible, true),
             FakeRule("srv", "srv", lane_t::Flexible, true, kind_t::Server)};
  return s;
}

// A temporary folder, removed at the end of the test.
struct tempDir_t {
  std::filesystem::path path;
  tempDir_t() {
    char tmpl[] = "/tmp/dorv-gov-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~tempDir_t() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string str() const { return path.string(); }
};

}  // namespace dorv_lib::d_gov::test
