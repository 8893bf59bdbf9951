// The band's CPU groups: where dorv may write the cgroup tree, the idle group beside a
// process's own group, and the way back. Internal to d_os.
//
// The kernel schedules each session (autogroup) and each cgroup as one entity, and SCHED_IDLE
// only competes inside one of them: work in another session keeps its full share unless it
// also sits in a group whose `cpu.idle` is 1. An idle group is made beside the process's own
// group, under the same parent, because the kernel lets a process move only where the writer
// may write the common ancestor's cgroup.procs (as an ordinary user: inside the subtree
// delegated to them). Its name says where its processes came from, so the way back needs no
// record: "/a/b.scope" has the band "/a/b.scope.dorv-idle-TAG"; the root "/" has
// "/dorv-idle-TAG". Held work that starves in the band is relieved in a group beside it,
// "/a/b.scope.dorv-relief-TAG", which is not idle: what the work starts meanwhile is still in a
// group of dorv's, which put-back sweeps.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dorv_lib::d_os::linux_os {

// A mounted cgroup hierarchy the band can use.
struct cgTree_t {
  std::string mount;  // where it is mounted, without a trailing "/"
  bool v2 = false;    // the unified hierarchy (else cgroup v1 with the cpu controller)
};

// The hierarchy the band uses, found once per run: the v1 hierarchy with the cpu controller,
// else a v2 mount whose root offers the cpu controller; none when there is neither.
const std::optional<cgTree_t>& Cg_Tree();

// Replaces the hierarchy for the rest of the run (tests: the v2 route on a mount without the
// cpu controller, which only does the bookkeeping).
void Cg_UseTree(std::optional<cgTree_t> tree);

// The name of this dorv's band groups: "dorv-idle-" and a tag that stays the same across runs
// of the same dorv (the same data folder), so the next run finds what a killed one left; its
// relief groups: "dorv-relief-" and the same tag.
void Cg_SetScope(std::string_view key);
const std::string& Cg_BandName();
const std::string& Cg_ReliefName();

// The group of the process whose /proc/PID directory is `dirFd`, in `tree` ("/" for the root).
std::optional<std::string> Cg_GroupOf(int dirFd, const cgTree_t& tree);

// Whether `group` is one of this dorv's band groups, or one of its relief groups; the band group
// and the relief group beside `group`; the group the processes of `band` (either kind) came from.
bool Cg_IsBand(std::string_view group);
bool Cg_IsRelief(std::string_view group);
std::string Cg_BandFor(std::string_view group);
std::string Cg_ReliefFor(std::string_view group);
std::string Cg_HomeOf(std::string_view band);

// Whether dorv may make the band group beside `group` and move processes into it (never when
// `group` is another dorv's band).
bool Cg_CanBand(const cgTree_t& tree, std::string_view group);

// Moves `pid` from the group `from` into the band group beside it (from a relief group, beside
// the group it came from), making that group (idle) first when needed; an emptied relief group is
// removed. 0 or the errno.
int Cg_Enter(const cgTree_t& tree, uint32_t pid, std::string_view from);

// Moves `pid` into the relief group beside `home`, making it first when needed. 0 or the errno.
int Cg_Relieve(const cgTree_t& tree, uint32_t pid, std::string_view home);

// Moves `pid` out of `band` (a band or a relief group) into the group it came from (or, when
// that group is gone, the nearest ancestor that still exists), and removes `band` once it is
// empty. 0 or the errno.
int Cg_Leave(const cgTree_t& tree, uint32_t pid, std::string_view band);

// The processes in the band groups this run has moved work into, sorted.
std::vector<uint32_t> Cg_Members();

// Every process left in this dorv's band and relief groups anywhere in `tree`: `each(pid)` is
// called with the process still in the group (and says whether it changed anything), then it is
// moved home; the emptied groups are removed. Gives the number of processes moved.
size_t Cg_Sweep(const cgTree_t& tree, const std::function<bool(uint32_t pid)>& each);

}  // namespace dorv_lib::d_os::linux_os
