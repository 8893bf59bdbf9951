// The machine layer's pure steps, as tables.
#include <gtest/gtest.h>

#include <cmath>

#include "machine/d_os/linux/procfs.h"
#include "machine/d_os/os.h"
#include "machine/d_probe/probe.h"

using namespace dorv_lib::d_os;
using namespace dorv_lib::d_os::linux_os;
using namespace dorv_lib::d_probe;

// Compares literal inputs with exact results for the functions that turn /proc text and raw
// numbers into values, and for the percentile taken over samples. No test here starts a process or
// opens a file, so each row shows the whole input. Parsers that can fail return an optional, and
// malformed text must give no value instead of zeros that look real.
TEST(ProcessNames, DecodeLossilyAndLowerCase) {
  // Rows with a zero byte pass an explicit length, as a plain literal would end there. E2 82 is a
  // valid beginning cut short and gives one replacement, while A0 can never follow ED, so each
  // byte of the surrogate is replaced by itself.
  const struct {
    std::string bytes;
    size_t width;
    std::string name;
  } cases[] = {
      {"Xcode", 16, "xcode"},
      {"\xC3\x89mile", 16, "\xC3\xA9mile"},  // Émile -> émile
      {std::string("ab\0cd", 5), 16, "ab"},  // up to the first zero byte
      {std::string("\0abc", 4), 16, ""},
      {"abcdef", 3, "abc"},                                          // up to the width
      {"ok\xFFgo", 16, "ok\xEF\xBF\xBDgo"},                          // invalid byte -> U+FFFD
      {"a\xE2\x82z", 16, "a\xEF\xBF\xBDz"},                          // cut sequence -> one U+FFFD
      {"\xED\xA0\x80", 16, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xCE\xA3\xCE\x91", 16, "\xCF\x83\xCE\xB1"},                  // ΣΑ -> σα (root locale)
  };
  for (const auto& c : cases) EXPECT_EQ(Os_CName(c.bytes, c.width), c.name) << c.bytes;
}

TEST(StartTimes, FileTimeFromUnixTimeAndFromBootTicks) {
  // The constant is 1970 counted in 100 ns units from 1601. Microseconds are multiplied by 10, so
  // 500000 of them add 5000000.
  EXPECT_EQ(Os_Created(0, 0), 116444736000000000);
  EXPECT_EQ(Os_Created(0, 500000), 116444736005000000);
  EXPECT_EQ(Os_Created(1700000000, 1), 116444736000000000 + 17000000000000000 + 10);
  // 250 ticks at 100 per second are 2.5 s, so boot time 1000 gives 1002 s and 500000 µs. At 1000
  // per second, 3 ticks are 3000 µs.
  const struct {
    int64_t boot;
    uint64_t ticks, hz;
    int64_t created;
  } cases[] = {
      {0, 0, 100, 116444736000000000},
      {0, 50, 100, 116444736005000000},
      {1000, 250, 100, Os_Created(1002, 500000)},
      {1000, 3, 1000, Os_Created(1000, 3000)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Os_CreatedFromTicks(c.boot, c.ticks, c.hz), c.created) << c.ticks;
}

TEST(Owners, SystemAccountsReadAsZero) {
  // Pins both edges of the range: 1000 and 59999 are kept, while 999 and 60000 become 0.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0}, {1, 0}, {999, 0}, {1000, 1000}, {4242, 4242}, {59999, 59999}, {60000, 0}, {65534, 0}};
  for (auto [uid, owner] : cases) EXPECT_EQ(Os_OwnerUid(uid), owner) << uid;
}

TEST(Arguments, TheVectorAsTheKernelKeepsIt) {
  using namespace std::string_literals;
  using V = std::vector<std::string>;
  // A zero byte ends an argument rather than separating two, so "x\0\0" holds two arguments. The s
  // suffix keeps the embedded zeros in the string.
  const struct {
    std::string cmdline;
    V args;
  } cases[] = {
      {"ls\0-l\0My Documents\0"s, {"ls", "-l", "My Documents"}},
      {"a\0tab\there\0"s, {"a", "tab\there"}},
      {"say\0\"hi there\"\0"s, {"say", "\"hi there\""}},  // quotes are the argument's own
      {"a\0\0b\0"s, {"a", "", "b"}},                      // empty argument kept
      {"x\0\0"s, {"x", ""}},                              // ... also the last one
      {"title rewritten by the program"s, {"title rewritten by the program"}},
      {"postgres: writer\0\0\0\0\0"s, {"postgres: writer"}},  // zeros padding a new title
      {""s, {}},                                              // kernel threads, zombies
      {"\0"s, {""}},                                          // one empty argument
      {"ok\xFF\0"s, {"ok\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Os_SplitArgs(c.cmdline), c.args) << c.cmdline;
}

TEST(Environment, NonEmptyStringsInOrder) {
  using namespace std::string_literals;
  // Unlike arguments, empty strings are dropped here. "C=" stays, since only its value is empty,
  // and a last string without its zero byte is accepted as well.
  EXPECT_EQ(Os_SplitEnv("A=1\0\0B=2\0C=\0"s), (std::vector<std::string>{"A=1", "B=2", "C="}));
  EXPECT_EQ(Os_SplitEnv("X=1"s), (std::vector<std::string>{"X=1"}));
  EXPECT_TRUE(Os_SplitEnv(""s).empty());
}

TEST(ProcStat, ParsesFieldsAfterTheLastParenthesis) {
  // The name contains both spaces and parentheses, so neither splitting on spaces nor stopping at
  // the first closing parenthesis would find the state.
  std::string line =
      "4242 (we (ird) name) S 17 4242 4242 0 -1 4194560 120 0 0 0 250 75 0 0 20 -5 3 0 98765 "
      "123456789 2048 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 5 0 0 0";
  auto s = Os_ParseStat(line);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->comm, "we (ird) name");
  EXPECT_EQ(s->state, 'S');
  EXPECT_EQ(s->ppid, 17u);
  EXPECT_EQ(s->utime, 250u);
  EXPECT_EQ(s->stime, 75u);
  EXPECT_EQ(s->nice, -5);
  EXPECT_EQ(s->threads, 3u);
  EXPECT_EQ(s->startTicks, 98765u);
  EXPECT_EQ(s->rssPages, 2048u);
  EXPECT_EQ(s->policy, 5u);
  // Three ways to fail: no closing parenthesis, too few fields, and a parent pid that is not a
  // number.
  EXPECT_FALSE(Os_ParseStat("12 (no end S 1 2"));
  EXPECT_FALSE(Os_ParseStat("12 (short) S 1 2 3"));
  EXPECT_FALSE(
      Os_ParseStat("12 (junk) S x 4242 4242 0 -1 4194560 120 0 0 0 250 75 0 0 20 -5 3 0 "
                   "98765 123456789 2048"));
  // A kernel without the policy field: every field up to rss, then the end of the line.
  auto old = Os_ParseStat("12 (old) R 1 12 12 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 5 1000 7\n");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->rssPages, 7u);
  // Fields after rss that the line does not have read as 0 and do not make the parse fail.
  EXPECT_EQ(old->policy, 0u);
  EXPECT_EQ(old->argStart, 0u);
  // A whole line of today's kernels: where the arguments and the environment lie.
  auto whole = Os_ParseStat(
      "20010 (cat) R 20006 20006 12890 0 -1 4194304 100 0 0 0 1 0 0 0 20 0 1 0 76387 3133440 393 "
      "18446744073709551615 94054513106944 94054513126825 140727182137728 0 0 0 0 0 0 0 0 0 17 4 "
      "0 0 0 0 0 94054513142832 94054513144448 94054963388416 140727182141895 140727182141915 "
      "140727182141915 140727182143467 0\n");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->flags, 4194304u);
  // The argument block ends where the environment starts: 20 bytes of arguments, then 1552 bytes
  // of environment.
  EXPECT_EQ(whole->argStart, 140727182141895u);
  EXPECT_EQ(whole->argEnd, 140727182141915u);
  EXPECT_EQ(whole->envStart, 140727182141915u);
  EXPECT_EQ(whole->envEnd, 140727182143467u);
}

TEST(ProcStat, TheTimeATaskWaitedForACpuIsTheSecondSchedstatField) {
  EXPECT_EQ(Os_ParseWaitNs("812345 67890 12\n"), 67890u);
  EXPECT_FALSE(Os_ParseWaitNs("812345\n"));
  EXPECT_FALSE(Os_ParseWaitNs(""));
}

TEST(ProcStat, MachineLoadCountsStealAndIrqAsBusyAndIowaitAsIdle) {
  // Busy is 100 + 5 + 50 + 3 + 2 + 10 = 170, and idle 1000 plus iowait 20 bring the total to 1190.
  // The guest time of 7 is left out because the kernel already includes it in user time. The cpu0
  // line plays no part.
  auto t = Os_ParseCpuTicks("cpu  100 5 50 1000 20 3 2 10 7 0\ncpu0 1 2 3 4\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->busy, 100u + 5 + 50 + 3 + 2 + 10);
  EXPECT_EQ(t->total, t->busy + 1000 + 20);
  EXPECT_FALSE(Os_ParseCpuTicks("intr 1 2 3"));
}

TEST(ProcStat, LimitsAndOwners) {
  std::string limits =
      "Limit                     Soft Limit           Hard Limit           Units     \n"
      "Max nice priority         20                   40                   \n";
  // The soft limit is the one wanted, 20 and not 40; "unlimited" maps to the largest value.
  EXPECT_EQ(Os_ParseNiceLimit(limits), 20u);
  EXPECT_EQ(Os_ParseNiceLimit("Max nice priority         unlimited            unlimited\n"),
            UINT64_MAX);
  EXPECT_FALSE(Os_ParseNiceLimit("Max open files 1024 4096 files\n"));
  // The kernel lists the real, effective, saved and filesystem ids in that order.
  auto u = Os_ParseUids("Name:\tx\nUid:\t4242\t1000\t4242\t4242\nGid:\t1\t1\t1\t1\n");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->real, 4242u);
  EXPECT_EQ(u->effective, 1000u);
}

TEST(Percentiles, NearestRankOverTheTotalOrder) {
  auto range = [](int from, int to) {
    std::vector<float> v;
    for (int i = to; i >= from; --i) v.push_back(float(i));  // given unsorted
    return v;
  };
  EXPECT_EQ(Pr_Percentile({}, 0.95f), 100.0f);
  EXPECT_EQ(Pr_Percentile({3.2f}, 0.95f), 3.2f);
  // The rank is the fraction times the count, rounded up and counted from 1: 0.95 of 20 is rank
  // 19, and 0.95 of 21 is 19.95, so rank 20. No samples at all give 100.
  EXPECT_EQ(Pr_Percentile(range(1, 20), 0.95f), 19.0f);
  EXPECT_EQ(Pr_Percentile(range(1, 100), 0.95f), 95.0f);
  EXPECT_EQ(Pr_Percentile(range(1, 21), 0.95f), 20.0f);  // the merge-sort size
  EXPECT_EQ(Pr_Percentile({0.0f, 0.0f}, 0.0f), 0.0f);    // rank 0 is index 0
  // A plain less-than can neither place NaN nor tell -0 from +0. The total order gives -infinity,
  // -1, -0, +0, 1, NaN, which is why index 2 is checked by its sign bit.
  std::vector<float> odd = {1.0f, -0.0f, 0.0f, -1.0f, NAN, -INFINITY};
  Pr_SortSamples(odd);
  EXPECT_EQ(odd[0], -INFINITY);
  EXPECT_TRUE(std::signbit(odd[2]) && odd[2] == 0.0f);  // -0 before +0
  EXPECT_TRUE(std::isnan(odd[5]));
}
