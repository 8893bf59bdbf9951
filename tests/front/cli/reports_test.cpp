// The reports of dorvctl against a small local API that answers fixed bodies: the real binary,
// real sockets on 127.0.0.1, and the exact text and JSON it prints.
#include <gtest/gtest.h>

#include "front/api/loopback.h"
#include "front/cli/harness.h"

namespace dorv_test {
namespace {

// The time of the snapshot, in milliseconds, from which the reports count ages. An action at
// 1700000009001 lies 90,999 ms before it and prints as 90 s ago, so changing this value shifts the
// expected ages in the actions, stalls and status tests.
const std::string kAt = "1700000100000";

// Both parameters are spliced in as raw JSON, so pass true or false, and a whole object for focus.
// The two actions are stored oldest first, and the second is stamped 500 ms after kAt to cover an
// entry newer than the snapshot itself.
std::string Snapshot(const std::string& steering = "true",
                     const std::string& focus = "{\"manual\":false,\"app\":null}") {
  return "{\"seq\":7,\"point\":{\"at\":" + kAt +
         ",\"cpu\":42.5,\"latency\":3.25,\"front\":0.0,\"pressure\":\"busy\"},\"smooth\":40.0,"
         "\"steering\":" +
         steering + ",\"focus\":" + focus +
         ",\"cores\":8,\"reserved\":2,\"steered\":3,\"processes\":250,\"work\":[],"
         "\"actions\":["
         "{\"at\":1700000009001,\"title\":\"cargo build\",\"kind\":\"build\",\"from\":\"normal\","
         "\"to\":\"quiet\",\"processes\":12,\"pressure\":\"calm\",\"focus\":false},"
         "{\"at\":1700000100500,\"title\":\"npm test\",\"kind\":\"test\",\"from\":\"quiet\","
         "\"to\":\"fenced\",\"processes\":3,\"pressure\":\"busy\",\"focus\":true}],"
         "\"thresholds\":{\"busy\":70.0,\"strained\":90.0,\"busyLag\":4.0,\"strainLag\":12.0},"
         "\"probe\":true,\"tickMsec\":3.0,\"dorvCpu\":0.25,"
         "\"update\":{\"version\":\"0.2.0\",\"url\":\"https://example.invalid/dorv\"}}";
}

// Builds one process as JSON from text parts. The numbers, rule, held and note go in unquoted, so
// the caller writes null or a string with its own quotes; exe, title, lane, group, groupTitle,
// step and target get their quotes here. Nothing is escaped. One rule value fills both "rule" and
// "own".
std::string View(const std::string& pid, const std::string& ppid, const std::string& created,
                 const std::string& exe, const std::string& title, const std::string& cpu,
                 const std::string& lane, const std::string& group, const std::string& groupTitle,
                 const std::string& rule, const std::string& step, const std::string& target,
                 const std::string& held, const std::string& note) {
  return "{\"pid\":" + pid + ",\"ppid\":" + ppid + ",\"created\":" + created + ",\"exe\":\"" + exe +
         "\",\"title\":\"" + title + "\",\"command\":\"" + exe + " --run " + title +
         "\",\"cpu\":" + cpu + ",\"memoryMb\":12.0,\"lane\":\"" + lane +
         "\",\"kind\":\"test\",\"group\":\"" + group + "\",\"groupTitle\":\"" + groupTitle +
         "\",\"rule\":" + rule + ",\"own\":" + rule + ",\"agent\":null,\"step\":\"" + step +
         "\",\"target\":\"" + target + "\",\"held\":" + held + ",\"note\":" + note + "}";
}

// 60 characters, longer than the 52 columns of the work table's title, and with a different last
// letter. A cut title then shows 51 letters t and an ellipsis, and the T must be gone.
const std::string kTitle60 = std::string(59, 't') + "T";
// Pids far above any real one, so that the levers read finds nothing.
std::string Procs() {
  // Five processes in four groups: node and npm share 4000001.5, which adds up to 30.0 + 5.5 =
  // 35.5 % cpu. The others each cover one case: 3.0 % with no rule sits exactly on the default
  // limit of missed, 0.3 % is too idle for the default tables, and the kthreadd entry is held as
  // "system".
  return "[" +
         View("4000001", "1", "5", "node", "node test runner", "30.0", "background", "4000001.5",
              "node test runner", "\"node tests\"", "quiet", "quiet", "null", "null") +
         "," +
         View("4000002", "4000001", "6", "npm", "npm", "5.5", "background", "4000001.5",
              "node test runner", "null", "lowered", "quiet", "\"changed\"",
              "\"its priority was changed after dorv, by the person or the program: theirs now\"") +
         "," +
         View("4000003", "1", "9", "python3", kTitle60, "3.0", "flexible", "4000003.9", kTitle60,
              "null", "normal", "normal", "null", "null") +
         "," +
         View("4000004", "1", "1", "exactly22charactersxyz", "db", "0.3", "untouched", "4000004.1",
              "db", "\"db server\"", "normal", "normal", "null", "null") +
         "," +
         View("4", "0", "0", "kthreadd", "kthreadd", "10.0", "responsive", "4.0", "kthreadd",
              "null", "normal", "normal", "\"system\"",
              "\"the system itself, or dorv: never touched\"") +
         "]";
}

// Makes 62 points, of which the newest 60 should count: 57 zeros, then 80, 100 and 250. The status
// report leaves the zeros out, which gives a median of 100, a worst of 250 and 2 of 3 slower than
// 100 ms, so a value of exactly 100 is counted as slow.
std::string History() {
  std::string h = "[";
  auto point = [](std::uint64_t at, const std::string& front) {
    return "{\"at\":" + std::to_string(at) + ",\"cpu\":1.0,\"latency\":1.0,\"front\":" + front +
           ",\"pressure\":\"calm\"}";
  };
  // The points are 1 ms apart and about 100 s older than kAt, so the newest 60 are chosen by count
  // and not by time. If the first two slipped in, the worst would read 900 ms instead of 250.
  std::uint64_t at = 1700000000000;
  for (int i = 0; i < 2; ++i) h += point(at++, "900.0") + ",";  // older than the newest 60
  for (int i = 0; i < 57; ++i) h += point(at++, "0.0") + ",";
  for (const char* front : {"80.0", "100.0"}) h += point(at++, front) + ",";
  h += point(at, "250.0") + "]";
  return h;
}

// Three stalls around the one-minute edge seen from kAt: the first is exactly 60,000 ms old and
// counts as within the last minute, the second is 60,001 ms old and does not, and the third is 1
// ms newer than the snapshot. That is why status speaks of 2 slow answers while the stalls report
// lists 3.
std::string Stalls() {
  return "[{\"at\":1700000040000,\"ms\":120.0,\"exe\":\"code\",\"ran\":0.5,\"answered\":true},"
         "{\"at\":1700000039999,\"ms\":300.0,\"exe\":\"consolehost\",\"ran\":null,\"answered\":"
         "true},"
         "{\"at\":1700000100001,\"ms\":150.4,\"exe\":\"term\",\"ran\":null,\"answered\":false}]";
}

// Fixture with a temporary home and a fake API that serves bodies by path. A test edits bodies
// before its first Ctl, or calls api.reset() after the edit, so that the next Ctl builds a new
// server from the changed map.
struct Live : ::testing::Test {
  TempHome home;
  // A path erased from this map is answered with 404 and a "no such route" error body, which is
  // how the tests make a single request fail.
  std::map<std::string, std::string> bodies{
      {"/status", Snapshot()}, {"/procs", Procs()}, {"/history", History()}, {"/stalls", Stalls()}};
  // Null until Start, so a test may read Requests() or Port() after its first Ctl or Start but not
  // before.
  std::unique_ptr<FakeApi> api;
  // Announcing in the home is what lets dorvctl find the server. Tests that call RunCtl directly
  // call this first, since the lazy start sits in Ctl.
  void Start() {
    api = std::make_unique<FakeApi>(Routes(bodies));
    api->Announce(home);
  }
  // Starts the server on first use and then keeps it, so the requests of several calls in one test
  // add up in the same list.
  run_t Ctl(const std::vector<std::string>& args) {
    if (!api) Start();
    return RunCtl(args, home.Path());
  }
};

// The "now" figure of the window line is the snapshot's front value of 0.0, while the median and
// the worst come from /history. Of the two stalls in the last minute, code ran half the time and
// counts as busy, and term gave no answer and counts as unknown.
TEST_F(Live, StatusReport) {
  run_t r = Ctl({"status"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "pressure      busy\n"
            "cpu           42.5 %  (smoothed 40.0 %; busy at 70, strained at 90)\n"
            "wake delay    3.25 ms  (busy at 4, strained at 12)\n"
            "steered       3 of 250 processes; 2 of 8 logical cpus kept for you\n"
            "focus         off\n"
            "update        Dorv 0.2.0 is out: https://example.invalid/dorv\n"
            "your window   slowest answer 0 ms now; over the last minute: median 100 ms, worst "
            "250 ms, 2 of 3 seconds slower than 100 ms\n"
            "              its 2 slow answers in the last minute: 1 busy with its own work, 0 "
            "waiting, 1 unknown (dorvctl stalls)\n"
            "dorv itself   0.25 % of the machine; a tick takes 3 ms\n"
            "api           127.0.0.1:" +
                std::to_string(api->Port()) + "\n");
  // The order matters as well as the set: the snapshot and the process list come first, then the
  // two side requests that feed the window lines.
  EXPECT_EQ(api->Requests(),
            (std::vector<std::string>{"GET /status", "GET /procs", "GET /history", "GET /stalls"}));
}

TEST_F(Live, StatusWithSteeringPausedAndFailedSideRequests) {
  // Manual focus and an app are set together, so the focus line must name both reasons, and also
  // say that they change nothing while steering is off.
  bodies["/status"] = Snapshot("false", "{\"manual\":true,\"app\":\"obs64\"}");
  bodies.erase("/history");           // 404: the window line goes, nothing else
  bodies["/stalls"] = "[{\"at\":1}";  // does not read: the stalls line goes
  run_t r = Ctl({"status"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("pressure      busy (steering paused)\n"), std::string::npos);
  EXPECT_NE(r.out.find("focus         on: by hand, and while obs64 runs, but steering is paused: "
                       "nothing is changed\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("your window"), std::string::npos);
  EXPECT_EQ(r.out.find("slow answers"), std::string::npos);
}

TEST_F(Live, StatusJsonIsTheSnapshotIndented) {
  run_t r = Ctl({"--json", "status"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with("{\n  \"seq\": 7,\n  \"point\": {\n    \"at\": " + kAt + ",\n"))
      << r.out;
  EXPECT_NE(r.out.find("\n  \"focus\": {\n    \"manual\": false,\n    \"app\": null\n  },\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n  \"work\": [],\n"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n}\n");
  EXPECT_EQ(api->Requests().size(), 2u);  // no history or stalls for the JSON form
}

// A body of null is a valid answer meaning that there is no snapshot yet. The status command fails
// on it with exit code 1, while actions takes it as an empty list and succeeds.
TEST_F(Live, NullSnapshot) {
  bodies["/status"] = "null";
  run_t r = Ctl({"status", "--json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dorvctl: Dorv has no snapshot yet\n");
  r = Ctl({"actions"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
}

// Groups are sorted by cpu, highest first, and the 0.3 % db group is left out. A group's note goes
// on a line of its own, with the "!" under the start of the work column. Without a rule there is
// no bracket after the title, but its padding stays.
TEST_F(Live, WorkTable) {
  run_t r = Ctl({"work"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The title column is 52 wide and "node test runner" takes 16 of it; in the same way the 8
  // letters of kthreadd leave 44.
  std::string pad = std::string(52 - 16, ' ');
  EXPECT_EQ(r.out,
            "  cpu%  lane        step      target       n  work\n"
            "  35.5  background  quiet     quiet        2  node test runner" +
                pad + "  [node tests]\n" + std::string(44, ' ') +
                "  ! its priority was changed after dorv, by the person or the program: theirs "
                "now\n"
                "  10.0  responsive  normal    normal       1  kthreadd" +
                std::string(44, ' ') + "\n" + std::string(44, ' ') +
                "  ! the system itself, or dorv: never touched\n"
                "   3.0  flexible    normal    normal       1  " +
                std::string(51, 't') + "…\n");
}

// The stuckCpu of 5.5 is the share of npm alone, the member whose held is "changed"; the 30.0 of
// node is not in it.
TEST_F(Live, WorkJsonHasEveryGroup) {
  run_t r = Ctl({"work", "--json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\"id\": \"4000004.1\""), std::string::npos);  // 0.3 % is in the JSON
  EXPECT_NE(r.out.find("    \"exes\": [\n      \"node\",\n      \"npm\"\n    ],\n"
                       "    \"held\": [\n      \"changed\"\n    ],\n    \"stuckCpu\": 5.5,\n"),
            std::string::npos);
}

// The limit is 3 % by default and includes 3.0 itself, since the python3 group sits exactly on it.
// The node group has a rule and is in the background lane, yet it is listed because 5.5 % of its
// cpu is stuck.
TEST_F(Live, MissedSelection) {
  run_t r = Ctl({"missed"});
  EXPECT_EQ(r.code, 0);
  // Adding 2 to the position of the first line break keeps that break and the character after it,
  // so the blank line below the heading is checked too.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 2),
            "busy work over 3 % cpu that Dorv leaves alone, can't name, or couldn't steer:\n\n");
  EXPECT_NE(r.out.find("flexible"), std::string::npos);          // no rule at 3.0
  EXPECT_NE(r.out.find("node test runner"), std::string::npos);  // 5.5 stuck
  EXPECT_EQ(r.out.find("kthreadd"), std::string::npos);          // system: never
  EXPECT_NE(r.out.find("\n\n`dorvctl why <pid>` shows how each was decided\n"), std::string::npos);

  // The busiest group uses 35.5 %, so a limit of 40 leaves nothing, and the text form says so in a
  // sentence. The JSON form below must print an empty array instead, so that a program can still
  // parse it.
  r = Ctl({"missed", "--min", "40"});
  EXPECT_EQ(r.out, "nothing over 40 % cpu that Dorv leaves alone or can't name\n");
  r = Ctl({"missed", "--min", "0", "--json"});
  EXPECT_NE(r.out.find("\"id\": \"4000004.1\""), std::string::npos);  // untouched, idle
  r = Ctl({"missed", "--min", "99", "--json"});
  EXPECT_EQ(r.out, "[]\n");
}

// By default a process that is nearly idle and at its normal step is left out; naming its lane
// brings it back. The exe column is 22 wide, so the 22-letter name fills it exactly and must still
// be followed by two spaces, uncut.
TEST_F(Live, ProcsTable) {
  run_t r = Ctl({"procs"});
  EXPECT_EQ(r.code, 0);
  std::string header =
      "    pid     ppid    cpu%  lane        step      exe                     title\n";
  EXPECT_EQ(r.out.substr(0, header.size()), header);
  EXPECT_NE(r.out.find("\n4000002  4000001     5.5  background  lowered   npm                 "
                       "    npm" +
                       std::string(49, ' ') +
                       "  ! its priority was changed after dorv, by the person or the program: "
                       "theirs now\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("exactly22"), std::string::npos);  // 0.3 %, normal

  r = Ctl({"procs", "--lane", "untouched"});
  EXPECT_NE(r.out.find("  exactly22charactersxyz  db"), std::string::npos);
  r = Ctl({"procs", "--lane", "Untouched"});  // lanes are named in lower case
  EXPECT_EQ(r.code, 2);
  // The process objects hold no nested objects, so counting opening braces counts processes: all
  // five, with the idle one.
  r = Ctl({"procs", "--all", "--json"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), 5);
}

// The chain runs from the oldest known ancestor down to the process. Node's parent is pid 1, which
// is not in the list, so the chain starts at node. Text matches without regard to case, and
// finding nothing gives exit code 1, while a missing argument is a usage error with 2.
TEST_F(Live, WhyByPidTitleAndChain) {
  run_t r = Ctl({"why", "4000002"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "npm (pid 4000002): background / lowered -> quiet  [no rule]\n"
            "   node (4000001): background, own rule: node tests\n"
            "    └ npm (4000002): background, own rule: none  ! its priority was changed after "
            "dorv, by the person or the program: theirs now\n"
            "  command: npm --run npm\n"
            "  levers now: the system won't say (gone, or another user's)\n\n");

  r = Ctl({"why", "NODE", "--json"});
  EXPECT_EQ(r.code, 0);
  // The JSON is an array of chains, each an array of processes, hence the two opening brackets
  // before the first object.
  EXPECT_EQ(r.out.substr(0, 20), "[\n  [\n    {\n      \"p");

  r = Ctl({"why", "nosuchthing"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "dorvctl: no process matches nosuchthing\n");

  r = Ctl({"why"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "dorvctl: why <pid|text>\n");
}

// The text form stops after 8 matches and says how many are left, while the JSON form gives all
// 12. The second half checks that the search doesn't report the processes that run the tool
// itself, unless their title matches.
TEST(CliWhyMatching, ManyMatchesAndTheToolsOwnChain) {
  TempHome home;
  std::string procs = "[";
  for (int i = 0; i < 12; ++i)
    procs +=
        View(std::to_string(4100000 + i), "1", "1", "worker", "worker " + std::to_string(i), "1.0",
             "flexible", "g" + std::to_string(i), "w", "null", "normal", "normal", "null", "null") +
        ",";
  // The test process runs dorvctl, so it is in the tool's own chain: a loose text match skips it.
  procs += View(std::to_string(::getpid()), "1", "1", "gtest", "runner needle", "0.0", "flexible",
                "x", "x", "null", "normal", "normal", "null", "null") +
           "," +
           View("4200000", "1", "1", "other", "other needle", "0.0", "flexible", "y", "y", "null",
                "normal", "normal", "null", "null") +
           "]";
  // The snapshot is null on purpose: why works from the process list and needs no snapshot.
  FakeApi api(Routes({{"/status", "null"}, {"/procs", procs}}));
  api.Announce(home);

  run_t r = RunCtl({"why", "Worker"}, home.Path());
  EXPECT_EQ(r.code, 0);
  // Each match takes 5 lines: heading, a chain of one process, command, levers and a blank line.
  // Eight of them and the closing "... and 4 more" line make 41.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8 * 5 + 1);
  EXPECT_TRUE(r.out.ends_with("\n\n... and 4 more; give a pid\n")) << r.out;
  r = RunCtl({"why", "worker", "--json"}, home.Path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), 12);

  r = RunCtl({"why", "eedl"}, home.Path());  // loose text: the test process is left out
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("gtest"), std::string::npos) << r.out;
  EXPECT_TRUE(
      r.out.starts_with("other needle (pid 4200000): flexible / normal -> normal  [no rule]\n"))
      << r.out;
  r = RunCtl({"why", "runner"}, home.Path());  // a title match still reports it
  EXPECT_TRUE(r.out.starts_with("runner needle (pid ")) << r.out;
}

// The snapshot's order is reversed for both forms. An action newer than the snapshot shows 0 s and
// not a negative age, and 90.999 s is cut to 90, not rounded up.
TEST_F(Live, ActionsNewestFirst) {
  run_t r = Ctl({"actions"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "    0 s ago  quiet    -> fenced      3  npm test  (focus)\n"
            "   90 s ago  normal   -> quiet      12  cargo build  (steady)\n");
  r = Ctl({"actions", "--json"});
  EXPECT_LT(r.out.find("npm test"), r.out.find("cargo build"));
}

// The rows come in the reverse order of the list, not sorted by time: consolehost is 1 ms older
// than code but stands above it. A ran of 0.5 prints as 50 % and a null one as "?", and both the
// console window and the missing answer count as unknown.
TEST_F(Live, StallsTable) {
  run_t r = Ctl({"stalls"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "     ago       ms  running  app                   why\n"
            "     0 s      150        ?  term                  no answer at all: hung, or stuck "
            "far behind\n"
            "    60 s      300        ?  consolehost           a console window: can't be told\n"
            "    60 s      120     50 %  code                  busy with its own work: steering "
            "can't help\n"
            "\n3 slow answers: 1 busy with their own work, 0 waiting, 2 unknown\n");
  // No stall is not "nothing slow": on Linux nothing is measured, and the report says so.
  bodies["/stalls"] = "[]";
  // Drops the running server so that the next Ctl starts one with the empty list.
  api.reset();
  r = Ctl({"stalls"});
  EXPECT_EQ(r.out,
            "Dorv doesn't measure how quickly the window in front answers on Linux: there are no "
            "slow answers to list\n");
  r = Ctl({"stalls", "--json"});
  EXPECT_EQ(r.out, "[]\n");
}

// An answer that doesn't fit the expected types is reported as a version mismatch, with the
// parser's reason in brackets.
TEST_F(Live, AnotherVersionAndFailedProcs) {
  bodies["/procs"] = "[{\"pid\":-1}]";
  run_t r = Ctl({"work"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // A search that may match at position 0 alone is a prefix test. The text stops before the column
  // number, so the test doesn't depend on it.
  EXPECT_EQ(r.err.rfind("dorvctl: the running Dorv is another version than this dorvctl "
                        "(invalid value: integer `-1`, expected u32 at line 1 column ",
                        0),
            0u)
      << r.err;
  EXPECT_TRUE(r.err.ends_with("): quit Dorv and start it again\n")) << r.err;

  bodies["/procs"] = Procs();
  // A repeated key is refused too, instead of one of the two values being picked silently.
  bodies["/status"] = "{\"seq\":1,\"seq\":1}";
  api.reset();
  r = Ctl({"status"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("(duplicate field `seq` at line 1 column"), std::string::npos) << r.err;

  bodies["/status"] = Snapshot();
  // Unlike /history and /stalls, a failed /procs makes status fail as a whole, and the body of the
  // error answer is shown as it came.
  bodies.erase("/procs");
  api.reset();
  r = Ctl({"status"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "dorvctl: {\"error\":\"no such route\"}\n");
}

// The 5 s limit holds for the whole answer and doesn't start again with each piece that arrives;
// otherwise a body that trickles in would keep dorvctl waiting.
TEST(CliApi, AnAnswerThatNeverEndsIsCutOff) {
  TempHome home;
  FakeApi api([](const std::string&, const std::string& path) {
    // /status answers properly so that the lookup succeeds and the delay falls on the process
    // list.
    answer_t a{200, path == "/status" ? "null" : "[]"};
    a.trickle = path == "/procs";
    return a;
  });
  api.Announce(home);
  run_t r = RunCtl({"procs"}, home.Path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "dorvctl: Dorv didn't answer within 5 s\n");
}

// Dorv answers GET /status, then takes the connection for the process list and the request, and
// says nothing: dorvctl gives up after its wait and says that Dorv didn't answer in time.
TEST(CliApi, AnAnswerThatNeverComesIsSaidToBeLate) {
  TempHome home;
  FakeApi api([](const std::string&, const std::string& path) {
    answer_t a{200, "null"};
    a.silent = path == "/procs";
    return a;
  });
  api.Announce(home);
  run_t r = RunCtl({"procs"}, home.Path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dorvctl: Dorv didn't answer within 5 s\n");
  // The process list was asked for once: after the time-out dorvctl doesn't try again.
  EXPECT_EQ(api.Requests(), (std::vector<std::string>{"GET /status", "GET /procs"}));
}

TEST(CliApi, AListenerThatTakesNoMoreConnectionsIsNoApplication) {
  // A dorv that hangs: its socket listens, but its queue is full and nothing is accepted, so the
  // handshake is dropped. The lookup gives up after its time-out and the dry run answers.
  TempHome home;
  std::uint16_t port = 0;
  // With a queue length of 0 the kernel holds very few waiting connections, so the four made below
  // are enough to fill it.
  int srv = dorv_lib::d_api::ListenOnLoopback(port, 0);
  ASSERT_GE(srv, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> queued;
  for (int k = 0; k < 4; ++k) {
    // Non-blocking, because a connect to a full queue would otherwise hang the test itself. The
    // result is ignored: some of these connections are expected to stay pending.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The sockets stay open until dorvctl has finished, so that they keep the queue full during
    // its lookup.
    queued.push_back(c);
  }
  // The file names pid 1 and not that of a silentDorv_t, so the silence is taken for no
  // application at all: exit code 0 and the dry-run answer, where a live dorv would give an error.
  home.WriteFile(".local/share/com.ombrixworks.dorv/api.json",
                 "{\"port\":" + std::to_string(port) + ",\"pid\":1,\"token\":\"x\"}");
  run_t r = RunCtl({"actions"}, home.Path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Dorv isn't running: it has done nothing\n");
  for (int c : queued) ::close(c);
  ::close(srv);
}

// Asking for nothing or for help prints the usage on standard output with code 0. An unknown
// command prints the same usage on standard error after its message, with code 2.
TEST_F(Live, UsageAndCommandErrors) {
  run_t r = Ctl({});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(0, 38), "dorvctl -- what Dorv sees and decides\n");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 33);
  EXPECT_EQ(Ctl({"--json", "--nothing"}).out, r.out);
  EXPECT_EQ(Ctl({"help", "status"}).out, r.out);

  r = Ctl({"frobnicate"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "dorvctl: no command frobnicate\n\n" + Ctl({}).out);
  EXPECT_EQ(api->Requests().front(), "GET /status");  // reported only after the lookup

  r = Ctl({"-x"});
  EXPECT_EQ(r.code, 2);
  r = Ctl({"status", "--secs"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "dorvctl: --secs takes a number\n");
  // The byte 0xFF can't occur in UTF-8, so the message shows the replacement character U+FFFD, the
  // three bytes EF BF BD, in its place.
  r = Ctl({"frob\xff"});
  EXPECT_TRUE(r.err.starts_with("dorvctl: no command frob\xEF\xBF\xBD\n")) << r.err;
}

// A person who asks for help gets the usage and nothing else: no lookup of Dorv, no switch, no
// quit, no bench, no MCP server, also where the rest of the line is in error.
TEST_F(Live, HelpAnywhereActsOnNothing) {
  // The server must be up and announced before any row runs: without it, an empty request list at
  // the end would prove nothing.
  Start();
  const std::string usage = RunCtl({}, home.Path()).out;
  // Every row is compared with this text, so the test stops here if it isn't the usage.
  ASSERT_TRUE(usage.starts_with("dorvctl -- what Dorv sees and decides\n")) << usage;
  // The rows mix commands that would act, such as quit, with lines that are refused when the help
  // flag is absent, such as a --lane of weird, which gives code 2 in the next test.
  const std::vector<std::string> rows[] = {
      {"quit", "--help"},
      {"steer", "off", "--help"},
      {"steer", "off", "--for", "60", "-h"},
      {"focus", "on", "--help"},
      {"reserve", "3", "--help"},
      {"bench", "--help"},
      {"bench", "--ab", "--secs", "1", "-h"},
      {"mcp", "--help"},
      {"rules", "--help"},
      {"--help", "status", "--json"},
      {"why", "-h"},
      {"frobnicate", "--help"},
      {"status", "--secs", "--help"},  // a value option's value: still help, not an error
      {"procs", "--lane", "weird", "-h"},
  };
  for (const auto& args : rows) {
    const run_t r = RunCtl(args, home.Path());
    EXPECT_EQ(r.code, 0) << args[0] << " " << args.back();
    EXPECT_EQ(r.out, usage) << args[0] << " " << args.back();
    EXPECT_EQ(r.err, "") << args[0] << " " << args.back();
  }
  EXPECT_EQ(api->Requests(), std::vector<std::string>{}) << "nothing was asked of Dorv";
}

TEST_F(Live, InputThatMeansNothingIsAUsageError) {
  // err holds the message without the "dorvctl: " prefix and the line break, which the loop adds.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"why", " "}, "why takes a pid or a program's name, not blank text"},
      {{"why", ""}, "why takes a pid or a program's name, not blank text"},
      {{"why", "0"}, "no process has pid 0: give the pid of a running process, or a name"},
      {{"why", "999"}, "no process has pid 999: give the pid of a running process, or a name"},
      {{"why", "99999999999"},
       "no process has pid 99999999999: give the pid of a running process, or a name"},
      {{"procs", "--lane", "weird"},
       "--lane takes a lane: responsive, flexible, background or untouched"},
      {{"procs", "--lane"}, "--lane takes a lane: responsive, flexible, background or untouched"},
      {{"missed", "--min", "-1"}, "--min takes a CPU percent from 0 to 100"},
      {{"missed", "--min", "101"}, "--min takes a CPU percent from 0 to 100"},
      {{"bench", "--secs", "0"}, "--secs takes a number of seconds, 1 or more"},
  };
  // One server serves all cases. Pid 999 is refused because the fake list doesn't hold it, and
  // 99999999999, too large for a 32-bit pid, must get the same message and not a parse error.
  for (const auto& c : cases) {
    const run_t r = Ctl(c.args);
    EXPECT_EQ(r.code, 2) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.err, "dorvctl: " + c.err + "\n") << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.out, "");
  }
  // Good values still answer.
  EXPECT_EQ(Ctl({"procs", "--lane", "background"}).code, 0);
  EXPECT_EQ(Ctl({"missed", "--min", "0"}).code, 0);
  // The blanks around the pid are trimmed, whereas an argument of blanks alone is refused above.
  EXPECT_EQ(Ctl({"why", " 4000002 "}).code, 0);
}

// A reader that goes away early, as head does, is no failure: the write error of a closed pipe
// ends the tool with code 0 and no message. Any other write error must be reported, as
// WriteErrorOtherThanAClosedPipe checks.
TEST_F(Live, ClosedPipeEndsQuietly) {
  Start();
  run_t r = RunCtl({"procs", "--all"}, home.Path(), /*closeStdoutEarly=*/true);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
}

// ldd also lists the libraries that other libraries pull in, so an indirect dependency on a window
// toolkit fails this test too.
TEST(CliBuild, NoWindowLibraries) {
  run_t r = RunProgram("/usr/bin/ldd", {DORVCTL_BIN}, "");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("gtk"), std::string::npos);
  EXPECT_EQ(r.out.find("webkit"), std::string::npos);
}

TEST(CliOutput, WriteErrorOtherThanAClosedPipe) {
  TempHome home;
  // /dev/full fails every write with ENOSPC.
  run_t r =
      RunProgram("/bin/sh", {"-c", std::string(DORVCTL_BIN) + " help > /dev/full"}, home.Path());
  // The usage text is lost here, so code 0 would tell a script that it was written. The system's
  // own reason follows the colon and is left out of the check.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("dorvctl: couldn't write to standard output: "), std::string::npos);
  // The same must hold for a command other than help: quit has its own output to write, and losing
  // it is an error as well.
  r = RunProgram("/bin/sh", {"-c", std::string(DORVCTL_BIN) + " quit > /dev/full"}, home.Path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("dorvctl: couldn't write to standard output: "), std::string::npos);
}

}  // namespace
}  // namespace dorv_test
