// The sampler: its arithmetic on given readings, and the real machine with children of the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "machine/children.h"
#include "machine/d_os/os.h"

using namespace dorv_lib;
using namespace dorv_test;
using d_os::rawProc_t;

namespace {

constexpr int64_t kSecond = 1000000000;    // ns
constexpr uint64_t kCpuSecond = 10000000;  // 100 ns units

rawProc_t Raw(uint32_t pid, int64_t created, uint64_t cpuTime, uint32_t uid = 4242) {
  rawProc_t r;
  r.name = "p" + std::to_string(pid);
  r.pid = pid;
  r.created = created;
  r.cpuTime = cpuTime;
  r.uid = uid;
  return r;
}

struct counting_t {
  int reads = 0;
  d_os::procInfo_t operator()(const rawProc_t& r) {
    ++reads;
    d_os::procInfo_t info;
    info.args = {r.name, "--read"};
    info.words = info.args;
    return info;
  }
};

const d_rules::proc_t* Find(const d_os::sample_t& s, uint32_t pid) {
  for (const auto& p : s.procs)
    if (p.pid == pid) return &p;
  return nullptr;
}

}  // namespace

TEST(Sampler, CpuSharesOfTheWholeMachine) {
  d_os::sampler_t s;
  s.cores = 8;
  counting_t reader;
  auto read = [&reader](const rawProc_t& r) { return reader(r); };
  auto first = d_os::Os_SampleFrom(
      s, 5 * kSecond, std::pair<uint64_t, uint64_t>{100, 1000},
      {Raw(0, 1, 0), Raw(10, 1, 0), Raw(11, 1, 0), Raw(12, 1, 5 * kCpuSecond)}, read);
  EXPECT_FALSE(first.busyValid);
  EXPECT_EQ(first.busy, 0.0f);
  ASSERT_EQ(first.procs.size(), 3u);  // pid 0 is never listed
  for (const auto& p : first.procs) EXPECT_EQ(p.cpu, 0.0f);

  // One second later: 2 CPU-seconds is 25 % of 8 CPUs, 9 is capped at 100, a counter that went
  // down is 0, and a reused pid (new start time) starts at 0 and is read afresh.
  auto second = d_os::Os_SampleFrom(s, 6 * kSecond, std::pair<uint64_t, uint64_t>{400, 2000},
                                    {Raw(10, 1, 2 * kCpuSecond), Raw(11, 1, 9 * kCpuSecond),
                                     Raw(12, 1, 4 * kCpuSecond), Raw(13, 1, 0), Raw(11, 2, 0)},
                                    read);
  EXPECT_TRUE(second.busyValid);
  EXPECT_FLOAT_EQ(second.busy, 30.0f);
  EXPECT_FLOAT_EQ(second.procs[0].cpu, 25.0f);
  EXPECT_FLOAT_EQ(second.procs[1].cpu, 100.0f);
  EXPECT_FLOAT_EQ(second.procs[2].cpu, 0.0f);
  EXPECT_FLOAT_EQ(second.procs[4].cpu, 0.0f);
  // Read once in each process's life: 3 at first, then pid 13 and the new pid 11.
  EXPECT_EQ(reader.reads, 5);
  EXPECT_EQ(second.procs[0].args, (std::vector<std::string>{"p10", "--read"}));
  // Only live processes are remembered.
  EXPECT_EQ(s.info.size(), 5u);
  d_os::Os_SampleFrom(s, 7 * kSecond, std::pair<uint64_t, uint64_t>{400, 2000}, {Raw(13, 1, 0)},
                      read);
  EXPECT_EQ(s.info.size(), 1u);
  EXPECT_EQ(s.lastCpu.size(), 1u);
}

TEST(Sampler, AProcessIsReadAgainWhenItRunsAnotherProgramOrAsAnotherUser) {
  d_os::sampler_t s;
  s.cores = 4;
  counting_t reader;
  auto read = [&reader](const rawProc_t& r) { return reader(r); };
  auto sample = [&](int64_t at, rawProc_t r) {
    return d_os::Os_SampleFrom(s, at * kSecond, std::nullopt, {r}, read);
  };
  rawProc_t p = Raw(40, 1, 0);
  p.name = "setsid";
  sample(1, p);
  sample(2, p);
  EXPECT_EQ(reader.reads, 1);
  p.name = "cargo";  // exec
  EXPECT_EQ(sample(3, p).procs[0].args, (std::vector<std::string>{"cargo", "--read"}));
  EXPECT_EQ(reader.reads, 2);
  p.uid = 4243;  // setuid
  sample(4, p);
  EXPECT_EQ(reader.reads, 3);
  sample(5, p);
  EXPECT_EQ(reader.reads, 3);
}

TEST(Sampler, WhatIsReadInTheMiddleOfAnExecIsReadAgainOnceTheExecIsDone) {
  // One process over its life, as the listing shows it and as its /proc files read: an exec
  // under the same short name, then one caught in the middle (the new cut name is set, the
  // arguments and environment read empty and the stamp 0), then done.
  struct step_t {
    const char* name;
    uint64_t stamp;  // 0: not shown
    std::vector<std::string> args;
    const char* agent;
    std::vector<std::string> want;
    int reads;  // reads so far
  };
  const std::vector<std::string> none;
  const std::vector<step_t> steps = {
      {"python3", 0x100, {"python3", "-c", "x"}, nullptr, {"python3", "-c", "x"}, 1},
      {"python3", 0x100, {"python3", "-c", "x"}, nullptr, {"python3", "-c", "x"}, 1},
      {"python3", 0x200, {"python3", "tests.py"}, "agent.x", {"python3", "tests.py"}, 2},
      {"second-long-pro", 0, none, nullptr, {"second-long-pro"}, 3},
      {"second-long-pro", 0, none, nullptr, {"second-long-pro"}, 4},
      {"second-long-program-name",
       0x300,
       {"second-long-program-name", "--after"},
       "agent.y",
       {"second-long-program-name", "--after"},
       5},
      {"second-long-program-name",
       0x300,
       {"second-long-program-name", "--after"},
       "agent.y",
       {"second-long-program-name", "--after"},
       5},
  };
  d_os::sampler_t s;
  int reads = 0;
  const step_t* now = nullptr;
  auto read = [&](const rawProc_t& r) {
    ++reads;
    d_os::procInfo_t info;
    info.args = now->args.empty() ? std::vector<std::string>{r.name} : now->args;
    info.whole = !now->args.empty();
    if (now->agent) info.agent = now->agent;
    return info;
  };
  int64_t at = 0;
  for (const step_t& step : steps) {
    now = &step;
    rawProc_t p = Raw(40, 1, 0);
    p.name = step.name;
    p.stamp = {step.stamp, step.stamp + 8, step.stamp + 8, step.stamp + 16};
    if (step.stamp == 0) p.stamp = {};
    const auto out = d_os::Os_SampleFrom(s, ++at * kSecond, std::nullopt, {p}, read);
    ASSERT_EQ(out.procs.size(), 1u);
    EXPECT_EQ(out.procs[0].args, step.want) << step.name << " at " << at;
    EXPECT_EQ(out.procs[0].agent.value_or(""), step.agent ? step.agent : "") << at;
    EXPECT_EQ(reads, step.reads) << at;
  }

  // A process dorv may not inspect shows no stamp but its arguments: they are read once.
  d_os::sampler_t other;
  reads = 0;
  const step_t shown{"bash", 0, {"bash", "-l"}, nullptr, {"bash", "-l"}, 1};
  now = &shown;
  for (int i = 1; i <= 3; ++i)
    d_os::Os_SampleFrom(other, i * kSecond, std::nullopt, {Raw(41, 1, 0)}, read);
  EXPECT_EQ(reads, 1);
}

TEST(Sampler, TimeWaitedForACpuIsAShareOfTheMachineLikeCpu) {
  d_os::sampler_t s;
  s.cores = 4;
  auto read = [](const rawProc_t&) { return d_os::procInfo_t{}; };
  rawProc_t p = Raw(41, 1, kCpuSecond);
  p.waitTime = kCpuSecond;
  d_os::Os_SampleFrom(s, 1 * kSecond, std::nullopt, {p}, read);
  p.cpuTime += kCpuSecond / 2;   // half a core
  p.waitTime += 2 * kCpuSecond;  // two threads waited all the second
  auto out = d_os::Os_SampleFrom(s, 2 * kSecond, std::nullopt, {p}, read);
  EXPECT_FLOAT_EQ(out.procs[0].cpu, 12.5f);
  EXPECT_FLOAT_EQ(out.procs[0].wait, 50.0f);
  p.waitTime -= kCpuSecond;  // a thread that ended took its share with it
  out = d_os::Os_SampleFrom(s, 3 * kSecond, std::nullopt, {p}, read);
  EXPECT_FLOAT_EQ(out.procs[0].wait, 0.0f);
}

TEST(Sampler, AFailedLoadReadingAndTheOneAfterIt) {
  d_os::sampler_t s;
  auto read = [](const rawProc_t&) { return d_os::procInfo_t{}; };
  using ticks_t = std::optional<std::pair<uint64_t, uint64_t>>;
  const struct {
    ticks_t ticks;
    float busy;
    bool valid;
  } steps[] = {
      {ticks_t({10, 100}), 0.0f, false},  // first reading
      {ticks_t({60, 200}), 50.0f, true},
      {std::nullopt, 0.0f, true},         // failed: the flag as it was
      {ticks_t({70, 300}), 0.0f, false},  // good again: starts afresh
      {ticks_t({70, 300}), 0.0f, true},   // total did not move
      {ticks_t({170, 400}), 100.0f, true},
  };
  int64_t now = kSecond;
  for (const auto& step : steps) {
    auto out = d_os::Os_SampleFrom(s, now += kSecond, step.ticks, {}, read);
    EXPECT_EQ(out.busy, step.busy);
    EXPECT_EQ(out.busyValid, step.valid);
  }
}

TEST(Sampler, RunnableThreadsThatDidNotRunAreWaiting) {
  d_os::sampler_t s;
  auto read = [](const rawProc_t&) { return d_os::procInfo_t{}; };
  rawProc_t held = Raw(20, 1, 0);
  held.threads = {{21, 5}, {22, 7}};
  d_os::Os_SampleFrom(s, kSecond, std::nullopt, {held}, read);
  held.threads = {{21, 5}, {22, 9}, {23, 1}};
  auto out = d_os::Os_SampleFrom(s, 2 * kSecond, std::nullopt, {held}, read);
  EXPECT_EQ(out.procs[0].waiting, 1u);
  EXPECT_EQ(s.lastThreads.size(), 3u);
}

TEST(Sampler, RealChildrenWithArgumentsEnvironmentMemoryAndCpu) {
  // A program name longer than the kernel keeps (15 bytes), reached through a symlink.
  std::string tmpl = (std::filesystem::temp_directory_path() / "dorv-names-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(tmpl.data());
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  std::filesystem::path link = dir / "Long-Program-Name-Here";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::filesystem::create_symlink(std::string(self, size_t(n)), link);

  childOptions_t o;
  o.helper = "memory";
  o.program = link.string();
  o.args = {"48", "My Documents"};
  o.env = {"CODEX_THREAD_ID=t-1", "SECRET_TOKEN=do-not-keep"};
  o.uid = int(kUid);
  child_t mem = Start(o);
  ASSERT_NE(mem.ReadUntil("ready").find("ready"), std::string::npos);

  childOptions_t spin;
  spin.helper = "threads";
  spin.args = {"1", "spin"};
  spin.uid = int(kUid);
  child_t cpu = Start(spin);
  ASSERT_NE(cpu.ReadUntil("ready").find("ready"), std::string::npos);

  d_os::sampler_t s = d_os::Os_NewSampler();
  EXPECT_GE(s.cores, 1u);
  d_os::Os_Sample(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto out = d_os::Os_Sample(s);
  EXPECT_TRUE(out.busyValid);

  const auto* m = Find(out, uint32_t(mem.pid));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "long-program-name-here");
  EXPECT_EQ(m->uid, kUid);
  EXPECT_EQ(m->ppid, uint32_t(getpid()));
  EXPECT_EQ(m->created, CreatedOf(mem.pid));
  EXPECT_GE(m->memory, 48u << 20);
  ASSERT_EQ(m->args.size(), 3u);
  EXPECT_EQ(m->args[1], "48");
  EXPECT_EQ(m->args[2], "My Documents");
  EXPECT_EQ(m->agent, std::optional<std::string>("agent.codex"));

  const auto* c = Find(out, uint32_t(cpu.pid));
  ASSERT_TRUE(c);
  EXPECT_GT(c->cpu, 0.0f);

  // The test itself runs as root: a system account, whose arguments are never read.
  const auto* me = Find(out, uint32_t(getpid()));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->uid, 0u);
  EXPECT_EQ(me->args, std::vector<std::string>{me->name});
  EXPECT_FALSE(me->agent);
  // Nothing of an environment is kept but the agent.
  for (const auto& [key, info] : s.info)
    for (const auto& a : info.args) EXPECT_EQ(a.find("do-not-keep"), std::string::npos);

  mem.Stop();
  cpu.Stop();
  std::filesystem::remove_all(dir);
}

TEST(Arguments, ReadOnlyWhileTheStartTimeMatches) {
  childOptions_t o;
  o.helper = "sleep";
  o.args = {"--flag", "two words", ""};
  o.env = {"AI_AGENT=claude"};
  o.uid = int(kUid);
  child_t c = Start(o);
  int64_t created = 0;
  for (int i = 0; i < 500 && !created; ++i) {
    // setpriv execs the test binary; wait for the helper's own arguments to appear.
    auto args = d_os::Os_ReadArgs(uint32_t(c.pid), CreatedOf(c.pid));
    if (args && std::find(args->begin(), args->end(), "--flag") != args->end())
      created = CreatedOf(c.pid);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(created, 0);
  auto args = d_os::Os_ReadArgs(uint32_t(c.pid), created);
  ASSERT_TRUE(args);
  ASSERT_GE(args->size(), 3u);
  EXPECT_EQ(std::vector<std::string>(args->end() - 3, args->end()),
            (std::vector<std::string>{"--flag", "two words", ""}));
  auto env = d_os::Os_ReadEnv(uint32_t(c.pid), created);
  ASSERT_TRUE(env);
  EXPECT_NE(std::find(env->begin(), env->end(), "AI_AGENT=claude"), env->end());
  EXPECT_FALSE(d_os::Os_ReadArgs(uint32_t(c.pid), created + 1));
  EXPECT_FALSE(d_os::Os_ReadEnv(uint32_t(c.pid), created + 1));
}
