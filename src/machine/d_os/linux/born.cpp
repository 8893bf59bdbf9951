// Whether a process was born in the band, decided on records alone: which held work it may have
// come of (its line of parents, its job, or, with the thread lever, its user), and what it took
// from that work that goes back.
#include <algorithm>
#include <cstdint>

#include "machine/d_os/os.h"

namespace dorv_lib::d_os {
namespace {

// A chain of parents longer than this is not followed.
constexpr int kMaxDepth = 64;

// A hold that began before its process was seen counts from the process's start.
int64_t Since(const bandRoot_t& root) { return std::max(root.since, root.created); }

// When p's line of parents within its job began: the start of the eldest of the line that is
// still in p's job. Where the line leaves the job (at init, at a reaper outside the job, at the
// init of a PID namespace, which takes in the orphans of its namespace, or at a parent that has
// gone), that one was either started there or re-parented there when its own parent exited. A
// line longer than the walk goes counts as begun before any hold.
int64_t LineBegan(const bornLookup_t& look, const bornReaper_t& reaper, const bornRow_t& p) {
  bornRow_t eldest = p;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (eldest.ppid <= 1) return eldest.created;
    const std::optional<bornRow_t> a = look(eldest.ppid);
    if (!a || a->pgrp != p.pgrp || reaper(eldest.ppid)) return eldest.created;
    eldest = *a;
  }
  return INT64_MIN;
}

// Whether p's job is the one held work r was in when last seen: the group r lives in, or, once
// r has ended, the group it was last seen in. A group of that id led by a process started after
// r is another job: the kernel gives a group's id to no new process while the group lives.
bool InJobOf(const bornLookup_t& look, const bandRoot_t& r, const bornRow_t& p) {
  const std::optional<bornRow_t> a = look(r.pid);
  if (a && a->created == r.created) return a->pgrp == p.pgrp;
  const uint32_t job = r.job != 0 ? r.job : r.pid;
  if (job != p.pgrp) return false;
  const std::optional<bornRow_t> leader = look(job);
  return !leader || leader->created <= r.created;
}

// Whether p's parent did not start it: it was re-parented when its own parent exited, to init,
// to a namespace's init, or to a reaper in another session. A process that leads no session is
// in the session it was born in, which was its parent's at the fork.
bool Reparented(const bornLookup_t& look, const bornReaper_t& reaper, const bornRow_t& p) {
  if (p.ppid <= 1 || reaper(p.ppid)) return true;
  if (p.sid == 0 || p.sid == p.pid) return false;
  const std::optional<bornRow_t> parent = look(p.ppid);
  return parent && parent->sid != 0 && parent->sid != p.sid;
}

// How many CPUs a root's own mask holds (all, where it is not known).
int Width(const bandRoot_t& r) { return r.home ? __builtin_popcountll(*r.home) : 64; }

// Of the held work in `roots` that p may have come of: held work not idle by its own choice (the
// band is what that hands down) before work idle by its own choice; of each, one that had `mask`
// while held first, one whose fence it is before that. Where several gave the same fence, the one
// with the most CPUs of its own: a process it wrongly gives them has more CPUs than it chose,
// never fewer than its work had.
template <class Fits>
const bandRoot_t* Pick(const std::vector<bandRoot_t>& roots, std::optional<uint64_t> mask,
                       Fits fits) {
  const bandRoot_t* held = nullptr;
  const bandRoot_t* ownIdle = nullptr;
  auto rank = [&](const bandRoot_t& r) { return r.Gave(mask) * 2 + r.Had(mask); };
  auto better = [&](const bandRoot_t* now, const bandRoot_t& r) {
    if (!now || rank(r) != rank(*now)) return !now || rank(r) > rank(*now);
    return r.Gave(mask) && Width(r) > Width(*now);
  };
  for (const bandRoot_t& r : roots) {
    if (!fits(r)) continue;
    const bandRoot_t*& kind = r.ownIdle ? ownIdle : held;
    if (better(kind, r)) kind = &r;
  }
  return held ? held : ownIdle;
}

}  // namespace

const bandRoot_t* Os_BornRoot(const bornLookup_t& look, const bornReaper_t& reaper,
                              const bornRow_t& p, const std::vector<bandRoot_t>& roots,
                              std::optional<uint64_t> mask, bool daemons) {
  // Up the line of parents to the held work that handed its levers down: the process just below
  // it on the line (p, or an ancestor of p) started after its hold began. Where that one started
  // before, p took its levers from that one, not from dorv, even when p started later: the child
  // of a process idle by its own choice, held only after the child started, is idle by that
  // process's choice.
  int64_t below = p.created;
  uint32_t up = p.ppid;
  for (int depth = 0; depth < kMaxDepth && up > 1; ++depth) {
    const std::optional<bornRow_t> a = look(up);
    if (!a) break;
    for (const bandRoot_t& r : roots)
      if (r.pid == up && r.created == a->created && below >= Since(r)) return &r;
    below = a->created;
    up = a->ppid;
  }
  if (p.pgrp <= 1) return nullptr;
  // The job speaks only for a line that began after the hold began: a worker of held work whose
  // parent exited (fork and exit) was re-parented out of its line and keeps only the job. A line
  // that began before, such as the job's own shell, started its processes itself, and what it
  // starts is never held work's.
  std::optional<int64_t> began;  // read once, and only for a job with held work
  const bandRoot_t* inJob = Pick(roots, mask, [&](const bandRoot_t& r) {
    if (p.created < Since(r) || !InJobOf(look, r, p)) return false;
    if (!began) began = LineBegan(look, reaper, p);
    return *began >= Since(r);
  });
  if (inJob || !daemons || !Reparented(look, reaper, p)) return inJob;
  // Left by its parent outside every job of held work (a daemon held work started: fork,
  // setsid, fork): only when it started tells, so any held work of its user whose hold began
  // before may have handed it down.
  return Pick(roots, mask, [&](const bandRoot_t& r) {
    return p.created >= Since(r) && (r.uid == 0 || p.uid == 0 || r.uid == p.uid);
  });
}

const bandRoot_t* Os_ReliefRoot(const bornRow_t& p, const std::vector<bandRoot_t>& roots,
                                std::optional<uint64_t> mask) {
  const bandRoot_t* best = nullptr;
  for (const bandRoot_t& r : roots) {
    if (r.uid == 0 || r.uid != p.uid || !r.home || r.home == mask) continue;
    if (r.ReliefGave(p.created, mask) && (!best || Width(r) > Width(*best))) best = &r;
  }
  return best;
}

namespace {

bornFix_t BornFix(const bornCase_t& c, const bandRoot_t* root) {
  bornFix_t fix;
  const bool fenced = root && root->Gave(c.mask) && root->home && *c.mask != *root->home;
  if (c.inBandGroup) {
    // Nothing gets into dorv's groups but by dorv's hand: the fence goes back. Its threads'
    // policy is their own, unless an earlier version put them into SCHED_IDLE as well.
    fix.leaveIdle = c.mainIdle && c.idleThreads && !(c.related && root && root->ownIdle);
    if (fenced) fix.mask = root->home;
    return fix;
  }
  // Outside dorv's groups, nothing is the band's of work the group held: all it started while
  // held, relieved too, is in one of them.
  if (!c.related || !root || (c.groupLever && !root->idleThreads)) return fix;
  // The thread lever leaves no record but what it gave: a process of held work counts as born
  // in the band only when it shows it, SCHED_IDLE (of work not idle by its own choice) and the
  // mask the work had while held, the fence where it was given one. Every way out moves the mask
  // before the policy, so nothing shows a fence without SCHED_IDLE but what started during a
  // relief, which keeps the fence (see Os_ReliefRoot).
  const bool idle = c.mainIdle || root->ownIdle;
  if (!idle || !root->Had(c.mask)) return fix;
  fix.leaveIdle = c.mainIdle && !root->ownIdle;
  if (fenced) fix.mask = root->home;
  return fix;
}

}  // namespace

bornFix_t Os_BornFix(const bornCase_t& c, const bandRoot_t* root, const bandRoot_t* relieved) {
  bornFix_t fix = BornFix(c, root);
  if (fix.Any() || c.inBandGroup || !relieved) return fix;
  // Started during a relief of thread-lever work: the fence only; its policy is its own.
  fix.mask = relieved->home;
  return fix;
}

}  // namespace dorv_lib::d_os
