// The governor's tick over a fake process table: holding, journal, put-back, recheck, the
// remembered reasons, children born with steered levers, hunger relief, recovery, work groups,
// actions and the process views.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "d_local/json.h"
#include "d_log/log.h"
#include "install/d_settings/folder.h"
#include "install/d_settings/store.h"
#include "steer/d_gov/slot.h"
#include "steer/gov/fake_machine.h"

namespace dorv_lib::d_gov {
namespace {

using test::fakeMachine_t;
using test::kBasePid;
using test::kOwnPid;
using S = step_t;

constexpr uint32_t B = kBasePid + 1;
constexpr uint32_t C = kBasePid + 2;
constexpr uint32_t D = kBasePid + 3;

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The slot and the data folder are process-wide: a test that fills them empties them again at
// its end, whatever other tests ran before.
struct processWide_t {
  processWide_t() { Reset(); }
  ~processWide_t() { Reset(); }
  static void Reset() {
    Gov_ResetForTests();
    d_settings::S_ResetDataDirForTests();
    d_settings::S_ResetForTests();
  }
};

TEST(GovSlot, BeforeStartEverythingAnswersEmptyOrStillStarting) {
  processWide_t fresh;
  EXPECT_EQ(Gov_Latest(), std::nullopt);
  EXPECT_TRUE(Gov_History().empty());
  EXPECT_TRUE(Gov_Procs().empty());
  EXPECT_EQ(Gov_Tick(), std::nullopt);
  EXPECT_EQ(Gov_SetFocus(true).error, "Dorv is still starting");
  EXPECT_EQ(Gov_Spare("1.2", true).error, "Dorv is still starting");
  EXPECT_EQ(Gov_ExeOf("1.2").error, "Dorv is still starting");
  Gov_PutBackAll(true);  // nothing to do, nothing to fail
}

class GovTick : public ::testing::Test {
 protected:
  fakeMachine_t m;
  test::tempDir_t dir;
  settings_t settings = test::FakeSettings();
  std::vector<std::string> logs;
  gov_t gov;

  void SetUp() override {
    m.folder = dir.str();
    d_log::Log_SetSink([this](d_log::logLevel_t, std::string_view, std::string_view message) {
      logs.emplace_back(message);
    });
  }
  void TearDown() override { d_log::Log_SetSink({}); }

  void Start() { gov = Gov_Make(m.Layer(), false); }

  snapshotEvent_t Tick() {
    m.now += 1000;
    auto snap = Gov_TickOn(gov, settings);
    EXPECT_TRUE(snap.has_value());
    return snap.value_or(snapshotEvent_t{});
  }

  // Agent work in the background lane: quiet when busy, fenced when strained.
  void AddAgentWork(uint32_t pid, std::string name, int64_t created, uint32_t ppid = 1) {
    m.Add(pid, ppid, std::move(name), created).p.agent = "agent.other";
  }

  int LogsWith(std::string_view text) const {
    return int(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

  std::filesystem::path Journal() const { return std::filesystem::path(m.folder) / "touched.json"; }

  const procView_t* View(const std::vector<procView_t>& views, uint32_t pid) {
    for (const procView_t& v : views) {
      if (v.pid == pid) return &v;
    }
    return nullptr;
  }
};

TEST_F(GovTick, CountsTicksAndKeepsAtMost300Points) {
  Start();
  const snapshotEvent_t first = Tick();
  EXPECT_EQ(first.seq, 1u);
  EXPECT_EQ(gov.pointLog.size(), 1u);
  EXPECT_EQ(first.point.pressure, pressure_t::Calm);
  EXPECT_EQ(first.thresholds.busy, 70.0f);
  for (int i = 0; i < 300; ++i) Tick();
  EXPECT_EQ(gov.pointLog.size(), 300u);
  EXPECT_EQ(gov.latest->seq, 301u);
  EXPECT_EQ(gov.pointLog.front().at, first.point.at + 1000);  // the first point was dropped
  EXPECT_EQ(gov.pointLog.back().at, gov.latest->point.at);
}

TEST_F(GovTick, HoldsWorkJournalsItAndPutsItBackWhenSteeringGoesOff) {
  m.busy = 100;  // strained from the first tick
  AddAgentWork(B, "bgwork", 100);
  Start();
  snapshotEvent_t snap = Tick();
  EXPECT_EQ(m.Find(B)->priority, 0x40u);
  ASSERT_TRUE(gov.heldProcs.contains(B));
  EXPECT_EQ(gov.heldProcs[B].step, S::Fenced);
  EXPECT_EQ(snap.steered, 1u);
  ASSERT_EQ(snap.work.size(), 1u);
  EXPECT_EQ(snap.work[0].step, S::Fenced);
  EXPECT_EQ(snap.work[0].id, Gov_WorkId(B, 100));
  ASSERT_EQ(snap.actions.size(), 1u);
  EXPECT_EQ(snap.actions[0].from, S::Normal);
  EXPECT_EQ(snap.actions[0].to, S::Fenced);
  EXPECT_EQ(snap.actions[0].pressure, pressure_t::Strained);

  const auto text = ReadFile(Journal());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "[{\"pid\":5000001,\"created\":100,\"original\":{\"priority\":32,\"affinity\":null,"
            "\"memory\":null,\"io\":null,\"eco\":null},\"step\":\"fenced\",\"since\":101,\"all\":["
            "5000001,100],\"job\":0,\"uid\":1000,\"policyKept\":false,\"lever\":\"thread\"}]");

  const int sets = m.sets;
  Tick();
  EXPECT_EQ(m.sets, sets) << "a held process at its step costs no lever call";

  settings.steering = false;
  snap = Tick();
  EXPECT_EQ(m.Find(B)->priority, 0x20u);
  EXPECT_EQ(snap.steered, 0u);
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  ASSERT_EQ(snap.actions.size(), 2u);
  EXPECT_EQ(snap.actions[1].to, S::Normal);
  const auto views = Gov_ProcsOf(gov);
  ASSERT_NE(View(views, B), nullptr);
  EXPECT_EQ(View(views, B)->held, held_t::Paused);
  EXPECT_EQ(View(views, B)->note, "steering is paused");
}

TEST_F(GovTick, ABurstOfNewWorkIsHeldOverSeveralTicksWhenMovingItIsSlow) {
  // Each move into the band takes the kernel 30 ms here, longer than a tick spends on new holds:
  // the tick holds what fits and leaves the rest, with no reason kept, for the next ticks.
  m.busy = 100;
  for (uint32_t k = 0; k < 3; ++k) AddAgentWork(B + k, "bgwork", 100 + k);
  Start();
  govLayer_t slow = gov.layer;
  gov.layer.setLevers = [this, set = slow.setLevers](uint32_t pid, int64_t created,
                                                     const levers_t& l) {
    m.mono += 30;  // the governor's clock moves on while the kernel works
    return set(pid, created, l);
  };
  Tick();
  EXPECT_LT(gov.heldProcs.size(), 3u);
  EXPECT_TRUE(gov.pending.empty());
  EXPECT_TRUE(gov.reasons.empty());
  // The journal names exactly what was moved.
  const auto text = ReadFile(Journal()).value_or("");
  for (uint32_t k = 0; k < 3; ++k) {
    const bool named = text.find(std::to_string(B + k)) != std::string::npos;
    EXPECT_EQ(named, gov.heldProcs.contains(B + k)) << k;
    EXPECT_EQ(m.Find(B + k)->priority == 0x40u, gov.heldProcs.contains(B + k)) << k;
  }
  for (int tick = 0; tick < 20 && gov.heldProcs.size() < 3; ++tick) Tick();
  EXPECT_EQ(gov.heldProcs.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(m.Find(B + k)->priority, 0x40u);
}

TEST_F(GovTick, ABurstOfNewWorkIsHeldAtOnceWhateverTheWallClockDoes) {
  // Moves are quick; the wall clock is set an hour on, then back, while the tick works.
  m.busy = 100;
  for (uint32_t k = 0; k < 3; ++k) AddAgentWork(B + k, "bgwork", 100 + k);
  Start();
  int moves = 0;
  gov.layer.setLevers = [this, &moves, set = gov.layer.setLevers](uint32_t pid, int64_t created,
                                                                  const levers_t& l) {
    m.now += ++moves % 2 ? 3'600'000 : -3'600'000;
    return set(pid, created, l);
  };
  Tick();
  EXPECT_EQ(gov.heldProcs.size(), 3u);
}

TEST_F(GovTick, ChangedByTheUserIsReleasedAtTheRecheckAndLeftAlone) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  Start();
  Tick();
  ASSERT_EQ(m.Find(B)->priority, 0x40u);
  m.Find(B)->priority = 0x20;  // someone moved it out of the background band
  for (int i = 0; i < 4; ++i) Tick();
  EXPECT_TRUE(gov.heldProcs.contains(B)) << "only every fifth tick rechecks";
  Tick();
  EXPECT_FALSE(gov.heldProcs.contains(B));
  EXPECT_EQ(LogsWith("Gov_Recheck: bgwork (pid 5000001, parent 1) is at normal, dorv set idle: "
                     "changed after dorv, theirs now. bgwork"),
            1);
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  const int sets = m.sets;
  for (int i = 0; i < 12; ++i) Tick();
  EXPECT_EQ(m.Find(B)->priority, 0x20u);
  EXPECT_EQ(m.sets, sets);
  EXPECT_EQ(LogsWith("Gov_Recheck"), 1);
  const auto views = Gov_ProcsOf(gov);
  EXPECT_EQ(View(views, B)->held, held_t::Changed);

  // A new process that reuses the pid is steered as any other.
  m.Remove(B);
  AddAgentWork(B, "bgwork", 900);
  Tick();
  EXPECT_EQ(m.Find(B)->priority, 0x40u);
}

TEST_F(GovTick, OneThatMayNotSteerHoldsNothingAndSaysWhy) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  Start();
  gov.layer.canSteer = false;
  gov.layer.steerNote = "how to let it steer";
  snapshotEvent_t snap;
  for (int i = 0; i < 4; ++i) snap = Tick();
  EXPECT_TRUE(gov.heldProcs.empty());
  EXPECT_EQ(m.sets, 0);
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  EXPECT_EQ(snap.steered, 0u);
  EXPECT_EQ(snap.canSteer, std::optional<bool>(false));
  EXPECT_EQ(snap.steerNote, "how to let it steer");
  const auto views = Gov_ProcsOf(gov);
  ASSERT_NE(View(views, B), nullptr);
  EXPECT_EQ(View(views, B)->step, S::Normal);
  EXPECT_EQ(View(views, B)->held, held_t::Refused);
  EXPECT_EQ(View(views, B)->note, std::string(Gov_WatchOnlyNote()));
}

TEST_F(GovTick, AHeldProgramsOwnChoicesComeBackAsTheyWere) {
  // Fenced at 0xFC. A program's own SCHED_IDLE, read with the thread lever alone, and its own
  // mask, even one equal to the fence, are what it had before dorv.
  struct case_t {
    const char* what;
    uint32_t priority;
    std::optional<std::vector<uint32_t>> ownIdle;
    uint64_t mask;
  };
  const case_t cases[] = {
      {"its own SCHED_IDLE", 0x40, std::vector<uint32_t>{B}, 0xFF},
      {"its own mask, the fence's", 0x20, std::nullopt, 0xFC},
      {"its own mask inside the fence", 0x20, std::nullopt, 0x0C},
  };
  for (const case_t& c : cases) {
    m = fakeMachine_t{};
    m.folder = dir.str();
    m.busy = 100;
    AddAgentWork(B, "bgwork", 100);
    m.Find(B)->priority = c.priority;
    m.Find(B)->ownIdle = c.ownIdle;
    m.Find(B)->affinity = c.mask;
    Start();
    Tick();
    ASSERT_EQ(gov.heldProcs.at(B).step, S::Fenced) << c.what;
    const levers_t& original = gov.heldProcs.at(B).original;
    EXPECT_EQ(original.priority, 0x20u) << c.what;
    EXPECT_EQ(original.ownIdle, c.ownIdle) << c.what;
    EXPECT_EQ(original.affinity, c.mask) << c.what;
    Gov_PutBack(gov);
    EXPECT_EQ(m.Find(B)->lastSet.ownIdle, c.ownIdle) << c.what;
    EXPECT_EQ(m.Find(B)->affinity, c.mask) << c.what;
  }
}

TEST_F(GovTick, AMaskChosenWhileHeldIsNoLongerFencedAndStaysAtPutBack) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  m.Find(B)->affinity = 0xFF;
  Start();
  Tick();
  ASSERT_EQ(m.Find(B)->affinity, 0xFCu);
  m.Find(B)->affinity = 0x0C;  // taskset -p, or a program that pinned itself
  for (int i = 0; i < 5; ++i) Tick();
  ASSERT_TRUE(gov.heldProcs.contains(B)) << "still held in the band";
  EXPECT_EQ(m.Find(B)->priority, 0x40u);
  EXPECT_FALSE(gov.heldProcs.at(B).original.affinity);
  EXPECT_EQ(LogsWith("runs on CPUs c of its own choosing, not fc as dorv set"), 1);
  Gov_SetFocusOn(gov, true);  // a new fence
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(m.Find(B)->affinity, 0x0Cu);
  EXPECT_EQ(LogsWith("Gov_Recheck"), 1);
  Gov_PutBack(gov);
  EXPECT_EQ(m.Find(B)->priority, 0x20u);
  EXPECT_EQ(m.Find(B)->affinity, 0x0Cu);
}

// A mask chosen while held is seen before any move of dorv's, not only at the recheck: a relief
// that begins before the recheck comes leaves it as it is, and so does its end.
TEST_F(GovTick, AMaskChosenJustBeforeAReliefStaysThroughIt) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  m.Find(B)->affinity = 0xFF;
  m.Find(B)->p.waiting = 1;
  Start();
  Tick();
  Tick();
  ASSERT_EQ(m.Find(B)->affinity, 0xFCu);
  m.Find(B)->affinity = 0x0C;
  Tick();
  ASSERT_EQ(m.Find(B)->priority, 0x20u) << "relieved";
  EXPECT_EQ(m.Find(B)->affinity, 0x0Cu);
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(m.Find(B)->priority, 0x40u) << "steered again";
  EXPECT_EQ(m.Find(B)->affinity, 0x0Cu);
  EXPECT_EQ(LogsWith("runs on CPUs c of its own choosing, not fc as dorv set"), 1);
}

TEST_F(GovTick, RemembersRefusedGoneAndRaisedForTheProcessLife) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  AddAgentWork(C, "bgwork", 101);
  AddAgentWork(D, "bgwork", 102);
  m.Find(B)->deny = true;
  m.Find(C)->gone = true;
  m.Find(D)->priority = 0x8000;  // raised above normal by someone
  Start();
  Tick();
  EXPECT_TRUE(gov.heldProcs.empty());
  const int reads = m.reads;
  for (int i = 0; i < 6; ++i) Tick();
  EXPECT_EQ(m.reads, reads) << "a remembered reason is never retried";
  EXPECT_EQ(m.Find(D)->priority, 0x8000u);
  const auto views = Gov_ProcsOf(gov);
  struct want_t {
    uint32_t pid;
    held_t held;
    const char* note;
  };
  const want_t want[] = {
      {B, held_t::Refused, "the system refused: another user's, or elevated while dorv isn't"},
      {C, held_t::Gone, "exited before dorv could change it"},
      {D, held_t::Raised,
       "raised above normal, and no agent started it (or the system wouldn't let dorv put it "
       "back): left alone"},
  };
  for (const want_t& w : want) {
    const procView_t* v = View(views, w.pid);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->held, w.held) << w.pid;
    EXPECT_EQ(v->note, w.note) << w.pid;
    EXPECT_EQ(v->step, S::Normal);
    EXPECT_EQ(v->target, S::Fenced);
  }
}

TEST_F(GovTick, AFirstHoldRefusedHalfwayIsPutBackAtOnce) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  m.Find(B)->refuseLate = true;  // in the band, then the fence refused
  Start();
  Tick();
  EXPECT_TRUE(gov.heldProcs.empty());
  EXPECT_EQ(m.Find(B)->priority, 0x20u) << "no entry names it, so nothing else would put it back";
  EXPECT_EQ(View(Gov_ProcsOf(gov), B)->held, held_t::Refused);
  EXPECT_FALSE(std::filesystem::exists(Journal()));
}

TEST_F(GovTick, AHeldProcessDeniedLaterIsTriedAgainEachTick) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  Start();
  Tick();
  m.Find(B)->deny = true;
  settings.steering = false;
  Tick();
  Tick();
  EXPECT_TRUE(gov.heldProcs.contains(B));
  EXPECT_EQ(Gov_ProcsOf(gov)[0].step, S::Fenced);
  m.Find(B)->deny = false;
  Tick();
  EXPECT_FALSE(gov.heldProcs.contains(B));
  EXPECT_EQ(m.Find(B)->priority, 0x20u);
}

// A held process that a later sample shows as one dorv never touches (read as a system account's,
// or now running a program on the never-touch list) still has dorv's levers on it: they go back,
// at once or when steering goes off, and nothing is left in the band.
TEST_F(GovTick, AHeldProcessLaterSeenAsNeverTouchIsPutBack) {
  struct change_t {
    const char* what;
    void (*apply)(proc_t&);
  };
  const change_t changes[] = {
      {"read as a system account's", [](proc_t& p) { p.uid = 0; }},
      {"running a never-touch program", [](proc_t& p) { p.name = "dorv-helper"; }},
  };
  for (const change_t& c : changes) {
    for (const bool offAtOnce : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (offAtOnce ? ", steering off at once" : ""));
      m = fakeMachine_t{};
      m.folder = dir.str();
      m.busy = 100;
      settings.steering = true;
      AddAgentWork(B, "bgwork", 100);
      Start();
      Tick();
      ASSERT_EQ(m.Find(B)->priority, 0x40u);
      c.apply(m.Find(B)->p);
      if (offAtOnce) {
        Gov_PutBack(gov);
        settings.steering = false;
      }
      Tick();
      settings.steering = false;
      Tick();
      Gov_PutBack(gov);
      EXPECT_EQ(m.Find(B)->priority, 0x20u);
      EXPECT_FALSE(gov.heldProcs.contains(B));
    }
  }
}

TEST_F(GovTick, ForgetsEndedProcessesButNeverOnAFailedListing) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  AddAgentWork(C, "bgwork", 101);
  Start();
  Tick();
  ASSERT_EQ(gov.heldProcs.size(), 2u);
  ASSERT_TRUE(Gov_SpareOn(gov, Gov_WorkId(B, 100), true));
  m.failListing = true;
  Tick();
  EXPECT_EQ(gov.heldProcs.size(), 2u) << "an empty sample must not lose the original levers";
  EXPECT_TRUE(gov.spared.contains(Gov_WorkId(B, 100)));
  EXPECT_EQ(gov.totals.size(), 2u);
  auto journal = d_local::Json_ReadJournal(ReadFile(Journal()).value_or(""));
  ASSERT_TRUE(journal.ok());
  EXPECT_EQ(journal->size(), 2u);

  m.failListing = false;
  m.Remove(B);
  const int sets = m.sets;
  Tick();
  EXPECT_EQ(gov.heldProcs.size(), 1u);
  EXPECT_EQ(m.sets, sets);
  journal = d_local::Json_ReadJournal(ReadFile(Journal()).value_or(""));
  ASSERT_TRUE(journal.ok());
  ASSERT_EQ(journal->size(), 2u);
  EXPECT_EQ((*journal)[0].pid, C);
  // Ended, B stays named for the workers it may have left in the band.
  EXPECT_EQ((*journal)[1].pid, B);
  EXPECT_EQ((*journal)[1].ended, std::optional<bool>(true));
}

TEST_F(GovTick, ChildrenBornWithSteeredLeversGetTheirOwnBack) {
  m.busy = 100;
  AddAgentWork(B, "solo", 100);  // its children are on their own
  Start();
  Tick();
  ASSERT_EQ(m.Find(B)->priority, 0x40u);

  m.Add(C, B, "helper", 200).priority = 0x40;           // inherited the background band
  m.Add(D, C, "helper", 300).priority = 0x40;           // and its own child too
  m.Add(kBasePid + 9, B, "older", 50).priority = 0x40;  // older than its parent: a reused pid
  Tick();
  EXPECT_EQ(m.Find(C)->priority, 0x20u);
  EXPECT_EQ(m.Find(D)->priority, 0x20u);
  EXPECT_EQ(m.Find(kBasePid + 9)->priority, 0x40u);
  EXPECT_EQ(gov.unbornCount, 2u);
  const int sets = m.sets;
  Tick();
  EXPECT_EQ(m.sets, sets) << "a child is examined once";

  // A parent that was put back still passes its levers' history on to later children.
  settings.steering = false;
  Tick();
  ASSERT_EQ(m.Find(B)->priority, 0x20u);
  m.Add(kBasePid + 10, B, "helper", 400).priority = 0x40;
  Tick();
  EXPECT_EQ(m.Find(kBasePid + 10)->priority, 0x20u);

  while (gov.tickCount < 60) Tick();
  EXPECT_EQ(LogsWith("Gov_Unborn"), 0);
  Tick();
  EXPECT_EQ(LogsWith("Gov_Unborn: 3 processes born of steered work were given back their own "
                     "levers in the last minute"),
            1);
  EXPECT_EQ(gov.unbornCount, 0u);
}

TEST_F(GovTick, AHeldChildThatInheritedRemembersItsOwnLevers) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  Start();
  Tick();
  m.Add(C, B, "worker", 200).priority = 0x40;  // joins the group, inherits the band
  Tick();
  ASSERT_TRUE(gov.heldProcs.contains(C));
  EXPECT_EQ(gov.heldProcs[C].original.priority, 0x20u) << "its own levers, not the parent's";
}

TEST_F(GovTick, AChildBornInTheBandIsJournalledWithItsFamilysLevers) {
  // A worker born while its parent was held: its threads took the band (all of them idle, which
  // the thread lever alone reads as the program's own) and its mask the fence. Its parent may
  // have ended at once (fork-and-exit); a held relative may tell the family's own mask.
  struct case_t {
    const char* what;
    bool parentLives;
    std::optional<uint64_t> relative;  // a held sibling's own mask, if any
    uint64_t born;                     // the worker's mask at birth
    uint64_t want;
  };
  const case_t cases[] = {
      {"parent lives", true, std::nullopt, 0xFC, 0xFF},
      {"fork and exit", false, std::nullopt, 0xFC, 0xFF},
      {"fork and exit, family pinned", false, 0x3F, 0x3C, 0x3F},
  };
  for (const case_t& c : cases) {
    std::filesystem::remove(Journal());  // the case before left its own
    m = fakeMachine_t{};
    m.folder = dir.str();
    m.busy = 100;
    AddAgentWork(B, "bgwork", 100);
    m.Find(B)->affinity = 0xFF;
    m.Find(B)->pgrp = B;  // the job's leader
    if (c.relative) {
      AddAgentWork(D, "bgwork", 150);
      m.Find(D)->affinity = *c.relative;
      m.Find(D)->pgrp = B;
    }
    Start();
    Tick();
    ASSERT_EQ(gov.heldProcs.at(B).step, S::Fenced) << c.what;
    test::fakeProc_t& child = m.Add(C, c.parentLives ? B : 1, "bgwork", 200);
    child.p.agent = "agent.other";
    child.priority = 0x40;
    child.affinity = c.born;
    child.ownIdle = std::vector<uint32_t>{C};
    child.pgrp = B;
    if (!c.parentLives) m.Remove(B);
    Tick();
    ASSERT_TRUE(gov.heldProcs.contains(C)) << c.what;
    const levers_t& original = gov.heldProcs[C].original;
    EXPECT_EQ(original.priority, 0x20u) << c.what;
    EXPECT_EQ(original.affinity, c.want) << c.what;
    EXPECT_FALSE(original.ownIdle) << c.what << ": no thread of it was idle before dorv";
  }
}

TEST_F(GovTick, EndedHeldWorkIsRememberedAcrossAWallClockJump) {
  // Held work B ends; the wall clock is set 20 minutes forward and other held work ends. A
  // worker B forked and left (fork and exit) still took its band and fence from B.
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  m.Find(B)->affinity = 0xFF;
  m.Find(B)->pgrp = B;
  AddAgentWork(D, "bgwork", 150);
  m.Find(D)->pgrp = D;
  Start();
  Tick();
  ASSERT_EQ(gov.heldProcs.at(B).step, S::Fenced);
  m.Remove(B);
  Tick();
  m.now += 20 * 60 * 1000;
  m.mono += 1000;
  m.Remove(D);
  Tick();
  test::fakeProc_t& child = m.Add(C, 1, "bgwork", 200);
  child.p.agent = "agent.other";
  child.priority = 0x40;
  child.affinity = 0xFC;
  child.ownIdle = std::vector<uint32_t>{C};
  child.pgrp = B;
  Tick();
  ASSERT_TRUE(gov.heldProcs.contains(C));
  EXPECT_EQ(gov.heldProcs[C].original.priority, 0x20u);
  EXPECT_EQ(gov.heldProcs[C].original.affinity, std::optional<uint64_t>(0xFF));
}

TEST_F(GovTick, AStarvedHeldProcessIsRelievedForFiveTicks) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  m.Find(B)->p.waiting = 1;  // a thread waits for a CPU and never runs
  Start();
  std::vector<bool> relieved;
  std::vector<uint32_t> priority;
  for (int i = 0; i < 9; ++i) {
    const snapshotEvent_t snap = Tick();
    relieved.push_back(Gov_ProcsOf(gov)[0].held == held_t::Starved);
    priority.push_back(m.Find(B)->priority);
    EXPECT_EQ(snap.work.at(0).relieved, relieved.back() ? 1u : 0u) << i;
  }
  EXPECT_EQ(relieved,
            (std::vector<bool>{false, false, true, true, true, true, true, false, false}));
  EXPECT_EQ(priority,
            (std::vector<uint32_t>{0x40, 0x40, 0x20, 0x20, 0x20, 0x20, 0x20, 0x40, 0x40}));
  EXPECT_EQ(LogsWith("Gov_Hunger: bgwork (pid 5000001) had a thread wait for a cpu, never "
                     "running, 3 s in a row at Fenced: relieved for 5 s"),
            1);
  EXPECT_EQ(LogsWith("Gov_Hunger: bgwork (pid 5000001) relieved: used 0.00 cores on average, "
                     "still stalled 5 of 5 s; steered again"),
            1);
  EXPECT_EQ(LogsWith("Gov_Recheck"), 0) << "the recheck expects the relief priority";
}

// A fork that crossed its parent's way out of the band into relief took what the band gave; one
// forked once the parent was out has its own. Both are examined while the parent is relieved.
TEST_F(GovTick, AChildForkedAcrossItsParentsReliefGetsItsOwnBack) {
  m.busy = 100;
  AddAgentWork(B, "solo", 100);
  m.Find(B)->p.waiting = 1;
  Start();
  for (int i = 0; i < 3; ++i) Tick();
  ASSERT_EQ(m.Find(B)->priority, 0x20u) << "relieved";
  m.Add(C, B, "helper", 5000).priority = 0x40;  // took the band as its parent left it
  m.Add(D, B, "helper", 5001).priority = 0x20;  // forked after
  Tick();
  EXPECT_EQ(m.Find(C)->priority, 0x20u);
  EXPECT_EQ(m.Find(D)->priority, 0x20u);
  EXPECT_FALSE(m.Find(C)->p.agent.has_value());
  EXPECT_EQ(gov.unbornCount, 1u) << "only the one that took the band";
}

// With the thread lever, relief gives the threads' policy back and keeps the fence, so what the
// work starts meanwhile shows only the fence. Each relief is journalled before the policy moves,
// with when it began and ended: a process of the work's user started during it with the fence (a
// daemon) took the fence from it; one started after it with that mask chose it. With the group,
// what relieved work starts is in dorv's relief group, and no relief is journalled.
TEST_F(GovTick, WithTheThreadLeverEachReliefIsJournalledAndWhatStartedInItGetsItsMaskBack) {
  constexpr uint32_t E = kBasePid + 4;
  m.busy = 100;
  AddAgentWork(B, "solo", 100);
  m.Find(B)->affinity = 0xFF;
  m.Find(B)->p.waiting = 1;
  Start();
  Tick();
  Tick();
  m.started = 20'000;
  Tick();
  ASSERT_EQ(m.Find(B)->priority, 0x20u) << "relieved";
  EXPECT_EQ(m.reliefs, 1);
  auto journal = d_local::Json_ReadJournal(ReadFile(Journal()).value_or(""));
  ASSERT_TRUE(journal && journal->size() == 1);
  EXPECT_EQ(journal->at(0).reliefs, (std::vector<d_local::relief_t>{{20'000, 0, 0xFC}}))
      << "journalled as it began";
  AddAgentWork(D, "solo", 20'500);  // a daemon of the work's, started during the relief
  m.Find(D)->affinity = 0xFC;
  for (int i = 0; i < 4; ++i) Tick();
  ASSERT_TRUE(gov.heldProcs.contains(D));
  EXPECT_EQ(gov.heldProcs.at(D).original.affinity, std::optional<uint64_t>(0xFF));
  m.started = 25'000;
  Tick();
  ASSERT_EQ(m.Find(B)->priority, 0x40u) << "steered again";
  journal = d_local::Json_ReadJournal(ReadFile(Journal()).value_or(""));
  ASSERT_TRUE(journal);
  const auto b =
      std::find_if(journal->begin(), journal->end(), [](const touched_t& t) { return t.pid == B; });
  ASSERT_NE(b, journal->end());
  EXPECT_EQ(b->reliefs, (std::vector<d_local::relief_t>{{20'000, 25'000, 0xFC}}));
  AddAgentWork(E, "solo", 26'000);  // started after the relief, on those CPUs of its own choice
  m.Find(E)->affinity = 0xFC;
  Tick();
  ASSERT_TRUE(gov.heldProcs.contains(E));
  EXPECT_EQ(gov.heldProcs.at(E).original.affinity, std::optional<uint64_t>(0xFC));
  Gov_PutBack(gov);
  EXPECT_EQ(m.Find(D)->affinity, 0xFFu);
  EXPECT_EQ(m.Find(E)->affinity, 0xFCu);

  // The same work held in dorv's CPU group: relieved in the relief group, nothing remembered.
  m.lever = d_local::bandLever_t::Group;
  m.Remove(D);
  m.Remove(E);
  m.reliefs = 0;
  Start();
  for (int i = 0; i < 3; ++i) Tick();
  ASSERT_EQ(m.Find(B)->priority, 0x20u) << "relieved";
  EXPECT_EQ(m.reliefs, 1);
  journal = d_local::Json_ReadJournal(ReadFile(Journal()).value_or(""));
  ASSERT_TRUE(journal && journal->size() == 1);
  EXPECT_FALSE(journal->at(0).reliefs.has_value());
}

// The journal names the lever that holds each entry, before it first moves. Recovery puts back
// the SCHED_IDLE the thread lever set (the kernel kept that work out of the group, or the dorv
// that held it had none) whichever lever the recovering dorv has; what the group held keeps its
// threads' policy.
TEST_F(GovTick, TheJournalNamesEachEntrysLeverAndRecoveryPutsBackWhatTheThreadLeverSet) {
  m.busy = 100;
  m.lever = d_local::bandLever_t::Group;
  AddAgentWork(B, "bgwork", 100);
  Start();
  Tick();
  m.lever = d_local::bandLever_t::Thread;
  AddAgentWork(C, "bgwork", 200);
  Tick();
  const auto journal = d_local::Json_ReadJournal(ReadFile(Journal()).value_or(""));
  ASSERT_TRUE(journal && journal->size() == 2);
  for (const touched_t& t : *journal) {
    const bool group = t.pid == B;
    EXPECT_EQ(t.lever, group ? d_local::bandLever_t::Group : d_local::bandLever_t::Thread) << t.pid;
    EXPECT_EQ(t.policyKept, std::optional<bool>(group)) << t.pid;
  }
  // Dorv ends without putting back; the next start recovers.
  std::vector<uint32_t> leftIdle;
  govLayer_t next = m.Layer();
  next.leaveIdle = [&](uint32_t pid, int64_t, const std::optional<std::vector<uint32_t>>&) {
    leftIdle.push_back(pid);
    return std::optional<osErr_t>();
  };
  Gov_RecoverWith(next);
  EXPECT_EQ(leftIdle, std::vector<uint32_t>{C});
  EXPECT_EQ(m.Find(B)->priority, 0x20u);
  EXPECT_EQ(m.Find(C)->priority, 0x20u);
}

TEST_F(GovTick, WhileRelievedAStallShowsInTheTimeWaitedForACpu) {
  // As on Linux: threads are listed only for a process in the band, so a relieved one shows no
  // waiting thread; two of its five relief ticks it still waited for a CPU and hardly ran.
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  Start();
  for (int i = 0; i < 9; ++i) {
    test::fakeProc_t& b = *m.Find(B);
    const bool inBand = b.priority == 0x40;
    b.p.waiting = inBand ? 1 : 0;
    b.p.wait = !inBand && (i == 4 || i == 6) ? 50.0f : 0.0f;
    Tick();
  }
  EXPECT_EQ(LogsWith("Gov_Hunger: bgwork (pid 5000001) relieved: used 0.00 cores on average, "
                     "still stalled 2 of 5 s; steered again"),
            1);
}

TEST_F(GovTick, WhileTheJournalCannotBeWrittenNothingNewIsHeldAndEveryTickTriesAgain) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  std::ofstream(dir.path / "blocked") << "a file where the data folder should be";
  m.folder = (dir.path / "blocked").string();
  Start();
  Tick();
  EXPECT_FALSE(gov.heldProcs.contains(B)) << "nothing is held that the journal does not name";
  EXPECT_EQ(m.Find(B)->priority, 0x20u);
  EXPECT_EQ(m.sets, 0);
  EXPECT_EQ(LogsWith("Gov_Journal: "), 1);
  Tick();
  Tick();
  EXPECT_EQ(LogsWith("Gov_Journal: "), 1) << "said once";
  EXPECT_EQ(m.sets, 0);

  m.folder = dir.str();
  Tick();
  EXPECT_TRUE(gov.heldProcs.contains(B));
  EXPECT_EQ(m.Find(B)->priority, 0x40u);
  EXPECT_EQ(LogsWith("Gov_Journal: the journal is written again"), 1);
  auto journal = d_local::Json_ReadJournal(ReadFile(Journal()).value_or(""));
  ASSERT_TRUE(journal.ok());
  EXPECT_EQ(journal->size(), 1u);
}

TEST_F(GovTick, TheJournalNamesAProcessBeforeItsLeversMove) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  m.folder = dir.str();
  std::vector<size_t> journalled;
  Start();
  gov.layer.setLevers = [&, set = gov.layer.setLevers](uint32_t pid, int64_t created,
                                                       const levers_t& l) {
    auto entries = d_local::Json_ReadJournal(ReadFile(Journal()).value_or("[]"));
    journalled.push_back(entries.ok() ? entries->size() : 0);
    return set(pid, created, l);
  };
  Tick();
  ASSERT_TRUE(gov.heldProcs.contains(B));
  EXPECT_EQ(journalled, std::vector<size_t>{1});
}

// The journal names the fence before any mask moves to it: when held work is fenced as pressure
// rises, and when the fence moves with the CPUs kept (a crash in between would leave the
// children forked meanwhile with a mask no entry names). Once the step comes down, the journal
// still names the fence: children forked while it held keep it.
TEST_F(GovTick, TheJournalNamesAFenceBeforeAnyMaskMovesToIt) {
  m.busy = 80;  // busy: held quiet, with no fence
  AddAgentWork(B, "bgwork", 100);
  m.Find(B)->affinity = 0xFF;
  Start();
  const auto journalled = [&](uint32_t pid) -> std::optional<uint64_t> {
    auto entries = d_local::Json_ReadJournal(ReadFile(Journal()).value_or("[]"));
    if (!entries.ok()) return std::nullopt;
    for (const touched_t& e : *entries)
      if (e.pid == pid) return e.fence;
    return std::nullopt;
  };
  std::vector<std::string> unnamed;
  const auto check = [&](uint32_t pid, uint64_t mask) {
    if (mask != 0xFF && journalled(pid) != mask) unnamed.push_back(std::to_string(mask));
  };
  gov.layer.setLevers = [&, set = gov.layer.setLevers](uint32_t pid, int64_t created,
                                                       const levers_t& l) {
    if (l.affinity) check(pid, *l.affinity);
    return set(pid, created, l);
  };
  gov.layer.moveMask = [&, move = gov.layer.moveMask](uint32_t pid, int64_t created, uint64_t from,
                                                      uint64_t to) {
    check(pid, to);
    return move(pid, created, from, to);
  };
  Tick();
  ASSERT_EQ(gov.heldProcs.at(B).step, S::Quiet);
  EXPECT_EQ(journalled(B), std::nullopt);
  m.busy = 100;
  for (int i = 0; i < 10 && gov.heldProcs.at(B).step == S::Quiet; ++i) Tick();
  ASSERT_EQ(gov.heldProcs.at(B).step, S::Fenced);
  EXPECT_EQ(m.Find(B)->affinity, 0xFCu);
  Gov_SetFocusOn(gov, true);  // 4 CPUs kept for the user
  Tick();
  EXPECT_EQ(m.Find(B)->affinity, 0xF0u);
  EXPECT_EQ(unnamed, std::vector<std::string>{});
  Gov_SetFocusOn(gov, false);
  m.busy = 80;
  for (int i = 0; i < 10 && gov.heldProcs.at(B).step == S::Fenced; ++i) Tick();
  ASSERT_EQ(gov.heldProcs.at(B).step, S::Quiet);
  EXPECT_EQ(m.Find(B)->affinity, 0xFFu);
  EXPECT_EQ(journalled(B), std::optional<uint64_t>(0xFC));  // the last fence it had
}

// With the journal unwritable, no mask moves to a fence it does not name: held work does not
// step up to fenced, nor does fenced work move with the fence when the CPUs kept change. Once
// the journal is written again, the work moves.
TEST_F(GovTick, NoMaskMovesToAFenceTheJournalCannotName) {
  m.busy = 80;  // busy: held quiet, with no fence
  AddAgentWork(B, "bgwork", 100);
  m.Find(B)->affinity = 0xFF;
  Start();
  Tick();
  ASSERT_EQ(gov.heldProcs.at(B).step, S::Quiet);
  const std::string writable = m.folder;
  const auto unwritable = [&] {
    std::ofstream(dir.path / "file").put('\n');
    m.folder = (dir.path / "file").string();  // touched.json under a file: every write fails
  };
  const auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) Tick();
  };

  unwritable();
  m.busy = 100;
  ticks(10);
  EXPECT_EQ(gov.heldProcs.at(B).step, S::Quiet);
  EXPECT_EQ(m.Find(B)->affinity, 0xFFu) << "stepped up to a fence no journal names";
  m.folder = writable;
  ticks(10);
  ASSERT_EQ(gov.heldProcs.at(B).step, S::Fenced);
  ASSERT_EQ(m.Find(B)->affinity, 0xFCu);

  unwritable();
  Gov_SetFocusOn(gov, true);  // 4 CPUs kept for the user: the fence moves
  ticks(3);
  EXPECT_EQ(m.Find(B)->affinity, 0xFCu) << "moved to a fence no journal names";
  m.folder = writable;
  Tick();
  EXPECT_EQ(m.Find(B)->affinity, 0xF0u);
  auto journal = d_local::Json_ReadJournal(ReadFile(Journal()).value_or(""));
  ASSERT_TRUE(journal.ok());
  ASSERT_EQ(journal->size(), 1u);
  EXPECT_EQ((*journal)[0].fences, (std::vector<uint64_t>{0xFC, 0xF0}));
}

// A program that is in the sample in which its parent's hold begins took nothing from that
// hold: the job's shell and the programs it started are held in one tick, and what the programs
// chose themselves (idle, a mask equal to the fence) is theirs.
TEST_F(GovTick, ProgramsSeenInTheTickTheirParentIsFirstHeldKeepTheirOwnChoices) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  m.Find(B)->affinity = 0xFF;
  test::fakeProc_t& idle = m.Add(C, B, "stage", 200);
  idle.priority = 0x40;
  idle.ownIdle = std::vector<uint32_t>{C};
  idle.affinity = 0xFF;
  m.Add(D, B, "stage", 200).affinity = 0xFC;  // the fence's CPUs, by its own choice
  Start();
  Tick();
  ASSERT_EQ(gov.heldProcs.at(B).step, S::Fenced);
  ASSERT_TRUE(gov.heldProcs.contains(C));
  ASSERT_TRUE(gov.heldProcs.contains(D));
  EXPECT_EQ(gov.heldProcs.at(C).original.ownIdle, std::vector<uint32_t>{C});
  EXPECT_EQ(gov.heldProcs.at(D).original.affinity, std::optional<uint64_t>(0xFC));
  EXPECT_GT(gov.heldProcs.at(B).since, std::optional<int64_t>(200));
}

// A child forked while its parent had the fence it had before the fence moved took that fence
// from dorv as much as the later one.
TEST_F(GovTick, AChildWithAFenceFromBeforeTheFenceMovedGetsItsFamilysMaskBack) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  m.Find(B)->affinity = 0xFF;
  Start();
  for (int i = 0; i < 10 && !(gov.heldProcs.contains(B) && gov.heldProcs.at(B).step == S::Fenced);
       ++i)
    Tick();
  ASSERT_EQ(m.Find(B)->affinity, 0xFCu);
  test::fakeProc_t& child = m.Add(C, B, "bgwork", 5000);
  child.p.agent = "agent.other";
  child.priority = 0x40;
  child.affinity = 0xFC;
  Gov_SetFocusOn(gov, true);  // the fence moves in the tick that first sees the child
  Tick();
  ASSERT_EQ(m.Find(B)->affinity, 0xF0u);
  ASSERT_TRUE(gov.heldProcs.contains(C));
  EXPECT_EQ(gov.heldProcs.at(C).original.affinity, std::optional<uint64_t>(0xFF));
}

// Ended held work is forgotten once it has been gone ten minutes, though no more held work ends:
// a worker of a new job whose leader took its pid is never taken for its worker.
TEST_F(GovTick, EndedHeldWorkIsForgottenByAgeAtEveryTick) {
  m.busy = 100;
  m.Add(C, 1, "shell", 50);  // a sample with B gone is not empty
  AddAgentWork(B, "bgwork", 100);
  m.Find(B)->pgrp = B;
  Start();
  Tick();
  ASSERT_TRUE(gov.heldProcs.contains(B));
  m.Remove(B);
  Tick();
  ASSERT_EQ(Gov_BandRoots(gov).size(), 1u);
  ASSERT_TRUE(std::filesystem::exists(Journal())) << "ended work stays named";
  m.mono += 11 * 60 * 1000;
  Tick();
  EXPECT_TRUE(Gov_BandRoots(gov).empty());
  EXPECT_FALSE(std::filesystem::exists(Journal()));
}

TEST_F(GovTick, WorkDorvLeftInTheBandIsNeverJournalledAsIdleByItsOwnChoice) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  m.Find(B)->priority = 0x40;  // left there, with no entry to say so
  m.folder = dir.str();
  Start();
  Tick();
  ASSERT_TRUE(gov.heldProcs.contains(B));
  EXPECT_EQ(gov.heldProcs.at(B).original.priority, 0x20u);
  Gov_PutBack(gov);
  EXPECT_EQ(m.Find(B)->priority, 0x20u);
}

TEST_F(GovTick, ANewFenceMaskIsSetAgainOnFencedWorkOnly) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  m.Add(C, 1, "mine", 101);  // the person's own work: not held
  Start();
  Tick();
  ASSERT_EQ(gov.heldProcs.at(B).step, S::Fenced);
  EXPECT_EQ(gov.fenceMask, 0xFCu);
  int sets = m.sets;
  Gov_SetFocusOn(gov, true);  // 4 CPUs kept for the user
  Tick();
  EXPECT_EQ(gov.fenceMask, 0xF0u);
  EXPECT_EQ(m.sets, sets + 1);
  sets = m.sets;
  Tick();
  EXPECT_EQ(m.sets, sets) << "an unchanged mask costs no lever call";
}

TEST_F(GovTick, RecoverPutsBackTheJournalClampedAndRemovesIt) {
  m.Add(B, 1, "bgwork", 100).priority = 0x40;
  {
    std::ofstream out(Journal());
    out << "[{\"pid\":5000001,\"created\":100,\"original\":{\"priority\":256,\"affinity\":null,"
           "\"memory\":null,\"io\":null,\"eco\":null},\"step\":\"quiet\"},"
           "{\"pid\":5000002,\"created\":7,\"original\":[32,null,null,null,null],\"step\":"
           "\"fenced\"}] \n";
  }
  Start();
  EXPECT_EQ(m.Find(B)->priority, 0x20u);
  EXPECT_EQ(m.Find(B)->lastSet.priority, 0x20u) << "a journal never raises a process";
  EXPECT_EQ(LogsWith("Gov_Recover: put back 1 of 2 processes an earlier dorv left changed"), 1);
  EXPECT_FALSE(std::filesystem::exists(Journal()));
}

TEST_F(GovTick, RecoverPutsBackWhatADamagedJournalStillNamesAndKeepsItAside) {
  m.Add(B, 1, "bgwork", 100).priority = 0x40;
  m.Add(C, 1, "bgwork", 200).priority = 0x40;
  struct case_t {
    std::string text;
    const char* putBack;
    const char* lost;
    bool bBack;          // B was named by an entry that could be read
    bool cBack;          // C was named by the index alone
    const char* keptAs;  // a second damaged journal never replaces the first one's copy
  };
  const std::string entryB = "{\"pid\":" + std::to_string(B) +
                             ",\"created\":100,\"original\":[32,null,null,null,null],"
                             "\"step\":\"quiet\"}";
  const std::string indexed = entryB.substr(0, entryB.size() - 1) + ",\"all\":[" +
                              std::to_string(B) + ",100," + std::to_string(C) + ",200]}";
  const case_t cases[] = {
      // Cut in the middle of the second entry by a crash.
      {"[" + entryB + ",{\"pid\":5000003,\"created\":7,\"orig", "put back 1 of 1", "(pid 5000003)",
       true, false, "touched.unreadable.json"},
      {"not json", "put back 0 of 0", "could not be put back", false, false,
       "touched.unreadable.2.json"},
      // Cut at an entry's end: the first entry's index names the one lost.
      {"[" + indexed + ",", "put back 1 of 1",
       "index were taken out of the band without knowing "
       "their own levers (a thread idle by their own choice is back to normal, CPU masks were "
       "left as found) (pid 5000002)",
       true, true, "touched.unreadable.3.json"},
  };
  for (const case_t& c : cases) {
    m.Find(B)->priority = 0x40;
    m.Find(C)->priority = 0x40;
    logs.clear();
    {
      std::ofstream out(Journal());
      out << c.text;
    }
    Gov_RecoverWith(m.Layer());
    EXPECT_EQ(LogsWith(std::string("Gov_Recover: ") + c.putBack), 1) << c.text;
    EXPECT_EQ(LogsWith("could not be read whole"), 1) << c.text;
    EXPECT_EQ(LogsWith(c.lost), 1) << c.text;
    EXPECT_FALSE(std::filesystem::exists(Journal()));
    EXPECT_EQ(LogsWith(std::string("It was kept as ") + c.keptAs), 1) << c.text;
    std::ifstream in(std::filesystem::path(m.folder) / c.keptAs);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text) << "kept as it was";
    if (c.bBack) {
      EXPECT_EQ(m.Find(B)->priority, 0x20u) << "the entry read was put back";
    }
    EXPECT_EQ(m.Find(C)->priority, c.cBack ? 0x20u : 0x40u) << c.text;
    if (c.cBack) {
      EXPECT_FALSE(m.Find(C)->lastSet.affinity) << "no mask it can't know";
    }
  }
}

TEST_F(GovTick, PutBackFillsBornAndOnlyTouchesTheJournalWhenSomethingWasHeld) {
  Start();
  Gov_PutBack(gov);
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  Tick();
  ASSERT_TRUE(std::filesystem::exists(Journal()));
  Gov_PutBack(gov);
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  EXPECT_TRUE(gov.heldProcs.empty());
  EXPECT_TRUE(gov.totals.empty());
  ASSERT_TRUE(gov.born.contains(B));
  EXPECT_EQ(gov.born[B].set.priority, 0x40u);
  EXPECT_EQ(m.Find(B)->priority, 0x20u);
  // Held again after put-back: an action from normal.
  Tick();
  EXPECT_EQ(gov.actionLog.back().from, S::Normal);
  EXPECT_EQ(gov.actionLog.back().to, S::Fenced);
}

TEST_F(GovTick, WorkListFiltersSortsAndNamesClusters) {
  m.Add(kOwnPid, 1, "dorv", 10).p.cpu = 2.0f;
  m.Add(kBasePid + 20, kOwnPid, "ownchild", 20).p.cpu = 5.0f;
  m.Add(kBasePid + 21, 1, "idleapp", 30).p.cpu = 0.8f;
  m.Add(kBasePid + 22, 1, "busyapp", 31).p.cpu = 1.0f;
  m.Add(kBasePid + 23, 1, "tie", 32).p.cpu = 1.0f;
  AddAgentWork(kBasePid + 24, "bgwork", 33);  // lowered while calm, at 0 % CPU
  m.Add(kBasePid + 25, 1, "srv", 40).p.cpu = 1.0f;
  for (uint32_t i = 0; i < 5; ++i)
    m.Add(kBasePid + 30 + i, kBasePid + 25, "node", 41 + i).p.cpu = 10.0f;
  Start();
  snapshotEvent_t snap = Tick();
  std::vector<std::string> ids;
  for (const work_t& w : snap.work) ids.push_back(w.id);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     Gov_WorkId(kBasePid + 25, 40), Gov_WorkId(kBasePid + 22, 31),
                     Gov_WorkId(kBasePid + 23, 32), Gov_WorkId(kBasePid + 24, 33)}));
  EXPECT_EQ(snap.work[0].kind, kind_t::Cluster);
  EXPECT_EQ(snap.work[0].processes, 6u);
  EXPECT_FLOAT_EQ(snap.work[0].cpu, 51.0f);
  EXPECT_EQ(snap.work[3].step, S::Lowered);
  EXPECT_FLOAT_EQ(snap.dorvCpu, 7.0f);

  // A spared group at 0 % CPU is listed, and stays spared only while it lives.
  const std::string idle = Gov_WorkId(kBasePid + 21, 30);
  m.Find(kBasePid + 21)->p.cpu = 0;
  EXPECT_TRUE(Gov_SpareOn(gov, idle, true));
  snap = Tick();
  ASSERT_TRUE(std::any_of(snap.work.begin(), snap.work.end(),
                          [&](const work_t& w) { return w.id == idle && w.spared; }));
  m.Remove(kBasePid + 21);
  Tick();
  EXPECT_FALSE(gov.spared.contains(idle));
  EXPECT_EQ(Gov_SpareOn(gov, idle, false).error, "That work has already finished");
}

TEST_F(GovTick, KeepsTheLatestFortyActionsOldestFirst) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  Start();
  for (int i = 0; i < 42; ++i) {
    settings.steering = i % 2 == 0;
    Tick();
  }
  ASSERT_EQ(gov.actionLog.size(), 40u);
  EXPECT_EQ(gov.latest->actions.size(), 40u);
  // Action 1 (on) and 2 (off) were dropped: the oldest left is the third, an "on".
  EXPECT_EQ(gov.latest->actions.front().to, S::Fenced);
  EXPECT_EQ(gov.latest->actions.back().to, S::Normal);
}

TEST_F(GovTick, ViewsExplainEveryProcess) {
  m.Add(kOwnPid, 1, "dorv", 10);
  m.Add(kBasePid + 20, kOwnPid, "ownchild", 20);
  m.Add(kBasePid + 21, 1, "rootsvc", 21).p.uid = 0;
  m.Add(kBasePid + 22, 1, "plain", 22).p.memory = 1073741824;
  m.Add(kBasePid + 23, 1, "bgwork", 23);
  m.Add(kBasePid + 24, kBasePid + 23, "helper", 24);  // joins its parent's group
  settings.focusApps = {"plain"};
  Start();
  const snapshotEvent_t snap = Tick();
  EXPECT_EQ(snap.focus.app, std::optional<std::string>("plain"));
  EXPECT_EQ(snap.reserved, 4u);
  const auto views = Gov_ProcsOf(gov);
  const procView_t* own = View(views, kBasePid + 20);
  EXPECT_EQ(own->held, held_t::System);
  EXPECT_EQ(own->group, Gov_WorkId(kOwnPid, 10));
  EXPECT_EQ(View(views, kBasePid + 21)->note, "the system itself, or dorv: never touched");
  const procView_t* plain = View(views, kBasePid + 22);
  EXPECT_FLOAT_EQ(plain->memoryMb, 1024.0f);
  EXPECT_EQ(plain->held, held_t::Focused);
  EXPECT_EQ(plain->note, "one of your focus apps: never touched");
  const procView_t* helper = View(views, kBasePid + 24);
  EXPECT_EQ(helper->rule, std::optional<std::string>("bgwork"));
  EXPECT_EQ(helper->own, std::nullopt);
  EXPECT_EQ(helper->group, Gov_WorkId(kBasePid + 23, 23));
  EXPECT_EQ(helper->step, S::Fenced);  // the person's own background work, fenced in Focus
  EXPECT_EQ(helper->held, std::nullopt);
  EXPECT_EQ(helper->note, std::nullopt);
}

TEST_F(GovTick, ChildrenKeepAnEndedParentsDecisionForTenMinutes) {
  m.Add(B, 1, "bgwork", 100);
  Start();
  Tick();
  ASSERT_TRUE(gov.ghosts.contains(B));
  m.Remove(B);
  m.Add(C, B, "helper", 200);  // re-parented later; its parent is only a ghost now
  Tick();
  EXPECT_EQ(Gov_ProcsOf(gov)[0].lane, lane_t::Background);
  const uint64_t stamp = gov.ghosts.at(B).second;
  m.now = stamp + 599000 - 1000;  // each tick moves the clock on by one second
  Tick();
  EXPECT_TRUE(gov.ghosts.contains(B));
  Tick();
  EXPECT_FALSE(gov.ghosts.contains(B)) << "600,000 ms after its last tick";
}

TEST_F(GovTick, SwitchedOffRulesPlayNoPart) {
  m.Add(B, 1, "bgwork", 100);
  settings.off = {"yours.bgwork"};
  Start();
  Tick();
  EXPECT_EQ(Gov_ProcsOf(gov)[0].lane, lane_t::Untouched);
  const auto rules = Gov_ActiveRules(settings, gov.builtins);
  EXPECT_EQ(rules.size(), settings.rules.size() - 1 + gov.builtins.size());
  EXPECT_EQ(rules[0].id, "yours.solo");
}

TEST_F(GovTick, AFocusAppRunOnlyByTheSystemStartsNoFocus) {
  m.Add(kBasePid + 21, 1, "obs", 21).p.uid = 0;
  settings.focusApps = {"obs"};
  Start();
  const snapshotEvent_t snap = Tick();
  EXPECT_EQ(snap.focus.app, std::nullopt);
  EXPECT_EQ(snap.reserved, 2u);
}

TEST_F(GovTick, FocusByHandLogsOnceAndShowsAtOnce) {
  Start();
  Tick();
  EXPECT_TRUE(Gov_SetFocusOn(gov, true).manual);
  Gov_SetFocusOn(gov, true);
  EXPECT_EQ(LogsWith("Gov_SetFocus: focus on by hand"), 1);
  EXPECT_TRUE(gov.latest->focus.manual);
  EXPECT_EQ(Tick().reserved, 4u);
}

TEST_F(GovTick, PanicPutBackNeverWaitsForALockItsOwnThreadHolds) {
  m.busy = 100;
  AddAgentWork(B, "bgwork", 100);
  processWide_t fresh;
  d_settings::S_SetDataDir(dir.path);
  m.folder = d_settings::S_DataDir()->string();
  Gov_Install(Gov_Make(m.Layer(), false));
  govSlot_t& slot = Gov_Slot();
  {
    std::lock_guard guard(slot.lock);
    Gov_TickOn(*slot.gov, settings);
    ASSERT_TRUE(std::filesystem::exists(Journal()));
    // The panicking thread holds the lock: the journal says what to put back.
    Gov_PutBackOnPanic();
    EXPECT_FALSE(std::filesystem::exists(Journal()));
    EXPECT_EQ(LogsWith("Gov_Recover: put back 0 of 1"), 1);  // no such real process
  }
  Gov_PutBackOnPanic();
  EXPECT_EQ(m.Find(B)->priority, 0x20u);
  EXPECT_EQ(Gov_Tick(), std::nullopt) << "quitting for good";
  EXPECT_TRUE(Gov_Latest().has_value());
}

}  // namespace
}  // namespace dorv_lib::d_gov

namespace dorv_lib::d_gov {
namespace {

TEST(GovSlotInstalled, TheProcessWideOperationsWorkOnTheInstalledState) {
  processWide_t fresh;
  fakeMachine_t m;
  m.busy = 100;
  m.Add(B, 1, "bgwork", 100).p.agent = "agent.other";
  Gov_Install(Gov_Make(m.Layer(), false));
  ASSERT_TRUE(Gov_Tick().has_value());  // the settings of the store: no rules of the user
  EXPECT_EQ(Gov_History().size(), 1u);
  ASSERT_EQ(Gov_Procs().size(), 1u);
  const std::string id = Gov_WorkId(B, 100);
  EXPECT_EQ(Gov_ExeOf(id).value, std::optional<std::string>("bgwork"));
  EXPECT_EQ(Gov_ExeOf("1.1").error, "That work has already finished");
  const auto rule = Gov_RuleFor(id, lane_t::Background);
  ASSERT_TRUE(rule.ok()) << rule.error;
  EXPECT_EQ(rule->lane, lane_t::Background);
  EXPECT_TRUE(Gov_Spare(id, true));
  EXPECT_TRUE(Gov_SetFocus(true)->manual);
  EXPECT_TRUE(Gov_Latest()->focus.manual);
  Gov_PutBackAll(false);
  EXPECT_TRUE(Gov_Tick().has_value()) << "put-back without quitting keeps ticking";
  Gov_PutBackAll(true);
  EXPECT_EQ(Gov_Tick(), std::nullopt);
}

}  // namespace
}  // namespace dorv_lib::d_gov

namespace dorv_lib::d_gov {
namespace {

// Steering goes off while a tick waits for the lock: the put-back wins the lock first, and the
// tick after it must act on the switch as it is now, not hold the work again.
TEST(GovSlotInstalled, ATickThatWaitedWhileSteeringWentOffHoldsNothingAgain) {
  processWide_t fresh;
  test::tempDir_t dir;
  d_settings::S_SetDataDir(dir.path);
  std::string text;
  d_local::Json_WriteSettings(test::FakeSettings(), text);
  std::ofstream(dir.path / "settings.json") << text;
  d_settings::S_Init(dir.str());
  fakeMachine_t m;
  m.busy = 100;
  m.Add(B, 1, "bgwork", 100);
  Gov_Install(Gov_Make(m.Layer(), false));
  ASSERT_TRUE(Gov_SetFocus(true).ok());
  ASSERT_TRUE(Gov_Tick().has_value());
  ASSERT_EQ(m.Find(B)->priority, 0x40u) << "held while steering is on";
  govSlot_t& slot = Gov_Slot();
  std::thread tick;
  {
    std::lock_guard guard(slot.lock);
    tick = std::thread([] { Gov_Tick(); });
    // Time for the tick to come up to the lock (a tick that has not yet can only pass).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(d_settings::S_Update(d_settings::settingsChange_t::Steering(false)).ok());
    Gov_PutBack(*slot.gov);  // as Gov_PutBackAll does once it has the lock
    EXPECT_EQ(m.Find(B)->priority, 0x20u);
  }
  tick.join();
  EXPECT_EQ(m.Find(B)->priority, 0x20u) << "held again after the put-back";
}

}  // namespace
}  // namespace dorv_lib::d_gov
