// Whether a process was born in the band, and what dorv gives back to it: only what it took
// from held work (the band's policy, the exact fence mask dorv gave that work), never what a
// process chose itself, and never anything of a process dorv never held.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "machine/d_os/os.h"

using namespace dorv_lib::d_os;

namespace {

// The held work: R lives (a job leader, fenced from 0xFF to 0xF0, held since 2000); E has
// ended, and led its job; Q is a journalled process whose pid 400 now belongs to another
// process; S runs SCHED_IDLE by its own choice.
const std::vector<bandRoot_t> kRoots = {
    {100, 1000, 2000, 0xF0, 0xFF, false},
    {300, 3000, 3000, 0xF0, 0xFF, false},
    {400, 111, 200, 0xF0, 0xFF, false},
    {500, 5000, 5000, std::nullopt, 0xFF, true},
};

// The machine: pid -> (ppid, pgrp, created).
const std::map<uint32_t, bornRow_t> kTable = {
    {100, {1, 100, 1000}},    // R
    {200, {100, 100, 2500}},  // a child R forked while held
    {400, {1, 400, 4000}},    // an unrelated process that took Q's pid
    {500, {1, 500, 5000}},    // S
    {600, {100, 100, 1200}},  // T: in R's job, idle by its own choice
};

std::optional<bornRow_t> Look(uint32_t pid) {
  auto it = kTable.find(pid);
  if (it == kTable.end()) return std::nullopt;
  return it->second;
}

}  // namespace

TEST(BornInTheBand, OnlyWhatHeldWorkHandedDownGoesBack) {
  struct case_t {
    const char* what;
    bornRow_t row;
    bool inBandGroup;
    bool groupLever;
    bool idle;
    uint64_t mask;
    bornFix_t want;
  };
  const case_t cases[] = {
      {"a child born of held work, with the band and the fence",
       {100, 100, 2500},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      {"a grandchild", {200, 100, 2600}, false, false, true, 0xF0, {true, 0xFF}},
      {"a child that pinned itself elsewhere",
       {100, 100, 2500},
       false,
       false,
       true,
       0x0C,
       {true, std::nullopt}},
      {"a child with every CPU of its own", {100, 100, 2500}, false, false, false, 0xFF, {}},
      {"a child started before the hold", {100, 100, 1500}, false, false, true, 0xF0, {}},
      {"a sibling in the job that started before the hold",
       {50, 100, 1500},
       false,
       false,
       true,
       0xF0,
       {}},
      {"a worker born into the job after the hold (fork and exit)",
       {1, 100, 2500},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      {"a worker in the job of held work that has ended and led it",
       {1, 300, 3500},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      {"the child of a process that took a journalled pid",
       {400, 400, 5000},
       false,
       false,
       true,
       0xF0,
       {}},
      {"a child born idle outside dorv's group (its fork raced the group move)",
       {100, 100, 2500},
       false,
       true,
       true,
       0xFF,
       {true, std::nullopt}},
      {"idle outside dorv's group, of no held work", {1, 700, 9000}, false, true, true, 0xFF, {}},
      {"in dorv's group with no held work on record",
       {1, 1, 9000},
       true,
       true,
       true,
       0xFF,
       {true, std::nullopt}},
      {"a child of work idle by its own choice", {500, 500, 6000}, false, false, true, 0xFF, {}},
      {"a worker born into the job of work idle by its own choice",
       {1, 500, 6000},
       false,
       false,
       true,
       0xFF,
       {}},
      {"a process of no held work", {1, 700, 9000}, false, false, true, 0xF0, {}},
  };
  for (const case_t& c : cases) {
    const bandRoot_t* root = Os_BornRoot(Look, c.row, kRoots);
    bornCase_t in;
    in.related = root != nullptr;
    in.inBandGroup = c.inBandGroup;
    in.groupLever = c.groupLever;
    in.mainIdle = c.idle;
    in.mask = c.mask;
    const bornFix_t got = Os_BornFix(in, root);
    EXPECT_EQ(got.leaveIdle, c.want.leaveIdle) << c.what;
    EXPECT_EQ(got.mask, c.want.mask) << c.what;
  }

  // A job that holds work idle by its own choice (T) beside other held work (R): a worker whose
  // parent has gone took the band and the fence from R, in whichever order the work is listed.
  std::vector<bandRoot_t> job = {{600, 1200, 1200, std::nullopt, 0xFF, true}, kRoots[0]};
  for (int order = 0; order < 2; ++order) {
    const bandRoot_t* root = Os_BornRoot(Look, {1, 100, 2500}, job);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->pid, 100u) << "order " << order;
    bornCase_t in;
    in.related = true;
    in.mainIdle = true;
    in.mask = 0xF0;
    const bornFix_t got = Os_BornFix(in, root);
    EXPECT_TRUE(got.leaveIdle) << "order " << order;
    EXPECT_EQ(got.mask, std::optional<uint64_t>(0xFF)) << "order " << order;
    std::reverse(job.begin(), job.end());
  }
}
