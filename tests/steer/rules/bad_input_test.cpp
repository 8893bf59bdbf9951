// Names and arguments are raw bytes from other processes. Whatever they hold, every function
// answers valid UTF-8 within its length, and no secret on a command line reaches a display text.
#include <gtest/gtest.h>

#include <random>

#include "d_local/utf8.h"
#include "steer/d_rules/names/names.h"
#include "steer/rules/helpers.h"

using namespace dorv_lib::d_rules;
using dorv_lib::d_local::kind_t;
using dorv_lib::d_local::lane_t;
using dorv_lib::d_local::rule_t;
using dorv_test::Proc;

namespace {

bool HasControl(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = dorv_lib::d_local::Utf8_Next(s, i);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

std::string RandomText(std::mt19937& rng) {
  static const char* kFragments[] = {" ",
                                     "\"",
                                     "\\",
                                     "'",
                                     "=",
                                     ":",
                                     "/",
                                     "-",
                                     "@",
                                     "|",
                                     "*",
                                     "--token ",
                                     "https://",
                                     "ghp_",
                                     "eval '",
                                     " && ",
                                     "' \\< /dev/null",
                                     "node_modules/",
                                     "cd ",
                                     "\t",
                                     "\n",
                                     "\x1b[31m",
                                     "\xc3\xa9",
                                     "\xe2\x80\xa8",
                                     "\xff",
                                     "\xe2\x82",
                                     "\xed\xa0\x80",
                                     "İ",
                                     "-c ",
                                     "Authorization: ",
                                     "Bearer ",
                                     "x",
                                     "PASS=",
                                     "\x00",
                                     "\xc2\x85"};
  std::uniform_int_distribution<size_t> pick(0, std::size(kFragments) - 1);
  std::uniform_int_distribution<int> len(0, 40), byte(0, 255), coin(0, 3);
  std::string s;
  for (int k = len(rng); k > 0; --k) {
    if (coin(rng) == 0) {
      s.push_back(static_cast<char>(byte(rng)));
    } else {
      const char* f = kFragments[pick(rng)];
      s.append(f, f[0] == '\0' ? 1 : std::char_traits<char>::length(f));
    }
  }
  return s;
}

// The text inside single quotes as a shell writes it: each quote becomes '\''.
std::string ShellQuoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

TEST(BadInput, AnyBytesGiveValidBoundedTexts) {
  std::mt19937 rng(20261216);
  const char* names[] = {"bash", "node", "python3", "tool", "\x1b]0;x\x07", "\xff\xfe"};
  for (int round = 0; round < 3000; ++round) {
    const std::string line = RandomText(rng);
    const std::vector<std::string> args = Ru_CleanArgs(line);
    for (const std::string& a : args) ASSERT_TRUE(dorv_lib::d_local::Utf8_IsValid(a));
    const std::vector<std::string> words = Ru_NameProc(args);
    for (size_t k = 0; k < words.size(); ++k) {
      ASSERT_FALSE(words[k].empty());
      ASSERT_TRUE(dorv_lib::d_local::Utf8_IsValid(words[k]));
      for (size_t j = 0; j < k; ++j) ASSERT_NE(words[j], words[k]);
    }

    const std::string redacted = Ru_Redact(line);
    EXPECT_EQ(std::count(redacted.begin(), redacted.end(), ' '),
              std::count(line.begin(), line.end(), ' '));

    proc_t p;
    p.name = names[round % std::size(names)];
    p.args = args;
    const std::string command = Ru_ShowCommand(p.args, p.name);
    const std::string title = Ru_UnwrapShell(p);
    for (const std::string* shown : {&command, &title}) {
      ASSERT_TRUE(dorv_lib::d_local::Utf8_IsValid(*shown)) << line;
      ASSERT_FALSE(HasControl(*shown)) << line;
    }
    EXPECT_LE(dorv_lib::d_local::Utf8_Count(command), 400u);
    EXPECT_LE(dorv_lib::d_local::Utf8_Count(title), 64u);
    EXPECT_LE(dorv_lib::d_local::Utf8_Count(Ru_Truncate(line, 7)), 7u);
    EXPECT_TRUE(dorv_lib::d_local::Utf8_IsValid(Ru_Lower(line)));
    (void)Ru_PackageScript(args);
  }
}

TEST(BadInput, NoSecretReachesADisplayText) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJlcw";
  const std::string secrets[] = {"hunter2pass", "ghp_" + std::string(36, 'Q'),
                                 "AKIAIOSFODNN7EXAMPLE", jwt};
  for (const std::string& s : secrets) {
    std::vector<std::string> forms = {
        "--password " + s,
        "--password=" + s,
        "--password  " + s,
        "DB_PASSWORD=" + s,
        "-H 'Authorization: Bearer " + s + "'",
        "-H \"Cookie: " + s + "\"",
        "https://me:" + s + "@git.example/r.git",
        "https://" + s + "@git.example/r.git",
        "https://" + s + "@git.example:8443/r.git",
        "https://api.example/v1?x=1&access_token=" + s,
        "https://api.example?api_key=" + s,
        "localhost:8080/cb#access_token=" + s,
        "--api-key\t" + s,
        "-u me:" + s,
        "--user me:" + s,
        "--user=me:" + s,
        "-ume:" + s,
        "-U me:" + s,
        "--proxy-user=me:" + s,
        "-H Authorization:Bearer " + s,
        "-H 'Authorization:Basic " + s + "'",
        "--header=Authorization:token " + s,
        "-H Authorization:" + s,
        "-H Proxy-Authorization:" + s,
        "-H X-Api-Key:" + s,
        "-H Cookie:" + s,
        "--header=Cookie:" + s,
        "mysql -uroot -p" + s + " db",
        "npm config set //registry.example/:_authToken=" + s,
        "--from-literal=password=" + s,
        "-u " + s + ":",
        "--password 'first " + s + " third'",
        "-H 'X-Api-Key: first " + s + "'",
        "--pass " + s,
        "--pwd " + s,
        "--passphrase " + s,
        "--otp " + s,
        "MYSQL_PWD=" + s,
        "DB_PASS=" + s,
        "SESSION_ID=" + s,
        "-H 'Private-Token: " + s + "'",
        "-H 'X-Auth-Token: " + s + "'",
        "-H 'Api-Key: " + s + "'",
        "-d 'user=me&password=" + s + "&x=1'",
        "-pass pass:" + s,
        "--with-token '" + s + "'",
        "-H 'Authorization: Basic " + s + "'",
        "-H 'Cookie: session=" + s + "'",
        "env 'API_KEY=" + s + "'",
    };
    // A well-known token is a secret under any name.
    if (s != "hunter2pass") forms.push_back("DATA=" + s);
    for (const std::string& form : forms) {
      const struct {
        const char* name;
        std::string line;
      } procs[] = {
          {"tool", "tool " + form},
          {"bash", "bash -c 'tool " + form + "'"},
          {"bash", "bash -c eval 'tool " + form + "' \\< /dev/null"},
          // A shell wrapper quotes the command for eval, escaping its quotes as '\''.
          {"bash", "bash -c eval '" + ShellQuoted("tool " + form) + "' < /dev/null"},
          {"python3", "python3 -c " + form},
          {"node", "node -e " + form},
          {"node", "node app.js " + form},
          {"node", "node " + form + " app.js"},
          {"python3", "python3 -m mod " + form},
          {"git", "git clone a b c d e " + form},
          {"npm", "npm " + form},
          {"go", "go " + form + " x"},
      };
      for (const auto& c : procs) {
        const proc_t p = Proc(c.name, c.line);
        if (form.find("hunter2pass") == std::string::npos &&
            Ru_Redact(form).find(s) != std::string::npos) {
          ADD_FAILURE() << "not even redacted: " << form;
        }
        EXPECT_EQ(Ru_ShowCommand(p.args, p.name).find(s), std::string::npos) << c.line;
        EXPECT_EQ(Ru_UnwrapShell(p).find(s), std::string::npos) << c.line;
        // The Always rule keeps a word of the command line in lower case.
        const rule_t rule = Ru_RuleFromWork(p, "Title", kind_t::Test, lane_t::Flexible);
        const std::string secret = Ru_Lower(s);
        EXPECT_EQ(Ru_Lower(rule.id).find(secret), std::string::npos) << c.line;
        for (const std::string& w : rule.args) {
          EXPECT_EQ(Ru_Lower(w).find(secret), std::string::npos) << c.line;
        }
      }
    }
  }
}
