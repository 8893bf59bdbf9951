// No secret on a command line reaches what dorvctl shows: real processes, started as an ordinary
// user with secrets in their arguments, seen through every report of the dry run.
#include <gtest/gtest.h>

#include "front/cli/harness.h"

namespace dorv_test {
namespace {

// The text inside single quotes as a shell writes it: each quote becomes '\''.
std::string ShellQuoted(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

// A program run as uid 4242 until the test ends; killed and reaped then.
struct secretWork_t {
  pid_t pid = -1;
  explicit secretWork_t(std::vector<std::string> argv) {
    const std::string program = argv[0];
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=4242", "--regid=4242", "--clear-groups"});
    pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    // Until setpriv has become the program, the arguments are someone else's.
    for (int i = 0; i < 500 && !Cmdline().starts_with(program); ++i) ::usleep(10000);
  }
  std::string Cmdline() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ~secretWork_t() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(CliSecrets, NoSecretOfARealCommandLineIsShown) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting work as another user needs root";
  const std::vector<std::string> secrets = {
      "S3cretOne",    "S3cretTwo",    "S3cretThree",   "S3cretFour", "S3cretFive",
      "S3cretSix",    "S3cretSeven",  "S3cretEight",   "S3cretNine", "S3cretTen",
      "S3cretEleven", "S3cretTwelve", "S3cretThirteen"};
  // The forms inside an agent's shell wrapper, which quotes the command for eval.
  const std::string inner =
      "sleep 30; : curl -H 'X-Api-Key: S3cretOne' -H 'Cookie: session=S3cretTwo' "
      "mysql -uroot -pS3cretThree --password 'two S3cretFour' env 'API_KEY=S3cretFive' "
      "-H 'Private-Token: S3cretSix'";
  secretWork_t shell({"/bin/bash", "-c", "eval '" + ShellQuoted(inner) + "' < /dev/null"});
  // Code given inline to an interpreter is not shown as a title.
  secretWork_t perl({"/usr/bin/perl", "-e", "sleep 30; my $x = 'S3cretSeven';"});
  // Values with blanks as arguments of their own, and code in which a value ends with its own
  // quote: a JSON body escaped for a double-quoted shell string, a variable set in a script.
  secretWork_t values({"/bin/bash", "-c",
                       "sleep 30; : curl -d \"{\\\"token\\\":\\\"S3cretTen\\\",\\\"user\\\":"
                       "\\\"bob\\\"}\"; : process.env.API_KEY = \"S3cretEleven\"",
                       "bash", "--password", "correct horse S3cretEight", "docker", "login", "-p",
                       "a S3cretNine", "--pw", "S3cretTwelve",
                       "{\"password\": \" a S3cretThirteen\"}"});
  ASSERT_NE(shell.Cmdline().find("eval"), std::string::npos);

  TempHome home;
  std::vector<std::vector<std::string>> reports = {{"procs", "--all", "--json"},
                                                   {"procs", "--all"},
                                                   {"work", "--json"},
                                                   {"work"},
                                                   {"why", std::to_string(shell.pid)},
                                                   {"why", std::to_string(shell.pid), "--json"},
                                                   {"why", std::to_string(perl.pid), "--json"},
                                                   {"why", std::to_string(values.pid)},
                                                   {"why", std::to_string(values.pid), "--json"}};
  for (const auto& report : reports) {
    run_t r = RunCtl(report, home.Path());
    EXPECT_EQ(r.code, 0) << report[0] << r.err;
    for (const std::string& s : secrets) {
      // The perl code is shown on its command line, which is no title: only its title counts.
      if (s == "S3cretSeven") continue;
      EXPECT_EQ(r.out.find(s), std::string::npos) << report[0] << ": " << s;
    }
  }
  run_t procs = RunCtl({"procs", "--all", "--json"}, home.Path());
  EXPECT_NE(procs.out.find("\"pid\": " + std::to_string(shell.pid) + ","), std::string::npos);
  EXPECT_NE(procs.out.find("\"pid\": " + std::to_string(values.pid) + ","), std::string::npos);
  EXPECT_NE(procs.out.find("\"title\": \"perl -e\""), std::string::npos);
}

}  // namespace
}  // namespace dorv_test
