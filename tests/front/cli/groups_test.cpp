// dorvctl's work groups, parent chains, levers line and the dry run's kept CPUs.
#include <gtest/gtest.h>

#include "front/d_cli/cli.h"

namespace dorv_lib::d_cli {
namespace {

// Builds process views by hand and checks what dorvctl derives from them without reading the
// machine. Cli_Groups folds views that share a group id and orders the groups, Cli_ParentChain
// follows parent pids through the list of views, Cli_LeversText words one process's settings, and
// Cli_DryReserved works out how many CPUs are kept. Each view sets just the fields its test
// depends on.
TEST(CliGroups, OrderAndFolding) {
  auto view = [](std::string group, float cpu, std::string exe, std::optional<held_t> held) {
    procView_t v;
    v.group = std::move(group);
    v.groupTitle = "t" + v.group;
    v.cpu = cpu;
    v.exe = std::move(exe);
    v.held = held;
    return v;
  };
  std::vector<procView_t> views = {
      view("99.1", 0, "a", std::nullopt),      view("1234.5", 0, "node", held_t::Paused),
      view("1234.5", 0, "npm", held_t::Light), view("1234.5", 0, "node", held_t::Paused),
      view("7.7", 2.5f, "x", held_t::Refused), view("7.7", 0.5f, "y", std::nullopt),
  };
  std::vector<group_t> g = Cli_Groups(views);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].id, "7.7");
  EXPECT_EQ(g[0].cpu, 3.0f);
  // Only the refused process counts as stuck, so the 0.5 of the group's other process is in cpu
  // but not here.
  EXPECT_EQ(g[0].stuckCpu, 2.5f);
  EXPECT_EQ(g[1].id, "1234.5");  // equal cpu: byte order of the id
  EXPECT_EQ(g[2].id, "99.1");
  // Three processes but two distinct names and two distinct held states: repeats fold, while the
  // process count below keeps all three.
  EXPECT_EQ(g[1].exes, (std::vector<std::string>{"node", "npm"}));
  EXPECT_EQ(g[1].held, (std::vector<held_t>{held_t::Paused, held_t::Light}));
  EXPECT_EQ(g[1].notes.size(), 2u);
  EXPECT_EQ(g[1].processes, 3u);
}

TEST(CliWhy, ChainsAndLevers) {
  auto view = [](std::uint32_t pid, std::uint32_t ppid, std::int64_t created) {
    procView_t v;
    v.pid = pid;
    v.ppid = ppid;
    v.created = created;
    return v;
  };
  // 40 processes in a line, each the parent of the next; and a pid reused by a younger one.
  std::vector<procView_t> views;
  for (std::uint32_t i = 1; i <= 40; ++i) views.push_back(view(100 + i, 100 + i - 1, i));
  views.push_back(view(500, 100, 1));
  views.push_back(view(100, 1, 99));  // younger than 500: not its parent
  auto chains = Cli_ParentChain({views[39], views[40]}, views);
  // The chain runs from the oldest ancestor to the process itself and stops at 32 ancestors plus
  // that process: 108 to 140, although the line goes back to 101. The limit also ends a walk over
  // parent pids that loop.
  ASSERT_EQ(chains[0].size(), 33u);
  EXPECT_EQ(chains[0].front().pid, 108u);
  EXPECT_EQ(chains[0].back().pid, 140u);
  ASSERT_EQ(chains[1].size(), 1u);

  levers_t l;
  l.priority = 0x40;
  // A lever with no value reads as "?", so an unread setting is not mistaken for a normal one.
  EXPECT_EQ(Cli_LeversText(l, 8), "priority idle, disk ?, memory ?, efficiency mode ?, cpus ?");
  l.priority = 0x1000000 + 19;
  l.io = 2;
  l.memory = 5;
  l.eco = d_local::pairU32_t{1, 0};
  // Bits 2 to 7 are one unbroken run and print as a range. A full mask prints as "all", and 0x5,
  // bits 0 and 2 with a gap, falls back to hex.
  l.affinity = 0xFC;
  EXPECT_EQ(
      Cli_LeversText(l, 8),
      "priority above normal, disk normal, memory normal, efficiency mode off, cpus 2-7 of 8");
  l.affinity = 0xFF;
  l.eco = d_local::pairU32_t{0, 1};
  EXPECT_TRUE(Cli_LeversText(l, 8).ends_with("efficiency mode the system decides, cpus all"));
  l.affinity = 0x5;
  EXPECT_TRUE(Cli_LeversText(l, 8).ends_with("cpus 0x5"));
}

TEST(CliDryRun, CpusKeptForTheUser) {
  struct row_t {
    std::uint32_t reserve, cores;
    bool steering, app;
    std::uint32_t kept;
  };
  // A reserve of 3 on 8 cores becomes 4 only when steering and the application are both on; with
  // either off it stays 3. Asking for 20 of 16 is held to 8, and 8 of 4 keeps none.
  const row_t rows[] = {
      {8, 4, true, false, 0}, {3, 8, true, true, 4},  {3, 8, true, false, 3},
      {0, 8, true, true, 0},  {3, 8, false, true, 3}, {20, 16, true, false, 8},
  };
  for (const auto& r : rows) {
    settings_t s;
    s.reserve = r.reserve;
    s.steering = r.steering;
    EXPECT_EQ(Cli_DryReserved(s, r.cores, r.app), r.kept) << r.reserve << " " << r.cores;
  }
}

}  // namespace
}  // namespace dorv_lib::d_cli
