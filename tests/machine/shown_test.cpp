// What another user's process makes Dorv show: its arguments exactly as the kernel keeps them,
// its secrets masked and its look-alikes readable, and no mark that reorders or hides text.
// Every case is a real child process of another uid, read back through the real sampler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "front/d_term/text.h"
#include "machine/children.h"
#include "machine/d_os/os.h"
#include "steer/d_rules/names/names.h"

using namespace dorv_lib;
using namespace dorv_test;
using V = std::vector<std::string>;

namespace {

constexpr int kUid = 4242;

// A folder of links to the test binary named as the programs the cases run, so that each child
// has the program's name and exactly the argument vector of its case.
struct programs_t {
  std::filesystem::path dir;
  programs_t() {
    char tmpl[] = "/tmp/dorv-shown-XXXXXX";
    dir = mkdtemp(tmpl);
    chmod(dir.c_str(), 0755);
  }
  ~programs_t() { std::filesystem::remove_all(dir); }
  std::string Link(const std::string& name) {
    const std::filesystem::path link = dir / name;
    if (!std::filesystem::is_symlink(link)) {
      std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), link);
    }
    return link.string();
  }
};

// Starts one child of uid 4242 for each argument vector, samples once they all run, and hands
// back the sampled process of each, in order.
std::vector<d_rules::proc_t> RunAndSample(const std::vector<V>& argvs) {
  programs_t programs;
  std::vector<child_t> children;
  for (const V& argv : argvs) {
    childOptions_t o;
    o.helper = "as";
    o.args = {programs.Link(argv[0])};
    o.args.insert(o.args.end(), argv.begin(), argv.end());
    o.uid = kUid;
    children.push_back(Start(o));
  }
  for (child_t& c : children) EXPECT_NE(c.ReadUntil("ready").find("ready"), std::string::npos);
  d_os::sampler_t s = d_os::Os_NewSampler();
  const d_os::sample_t sample = d_os::Os_Sample(s);
  std::map<uint32_t, d_rules::proc_t> byPid;
  for (const d_rules::proc_t& p : sample.procs) byPid[p.pid] = p;
  std::vector<d_rules::proc_t> out;
  for (const child_t& c : children) out.push_back(byPid[uint32_t(c.pid)]);
  return out;
}

// Test values built from pieces, so that nothing here reads as a real credential.
std::string Fake(std::string_view lead, std::string_view tail) {
  return std::string(lead) + std::string(tail);
}

}  // namespace

TEST(Shown, ArgumentsAsTheKernelKeepsThem) {
  const struct {
    V argv;
    std::string shown;
  } cases[] = {
      {{"git", "commit", "-m", "say \"hi\" now"}, "git commit -m 'say \"hi\" now'"},
      {{"printf", "%s\\n", "it's", ""}, "printf '%s\\n' 'it'\\''s' ''"},
      {{"tool", "a  b", "c"}, "tool 'a  b' c"},
  };
  std::vector<V> argvs;
  for (const auto& c : cases) argvs.push_back(c.argv);
  const auto procs = RunAndSample(argvs);
  for (size_t k = 0; k < procs.size(); ++k) {
    EXPECT_EQ(procs[k].args, cases[k].argv);
    EXPECT_EQ(d_rules::Ru_ShowCommand(procs[k].args, procs[k].name), cases[k].shown);
  }
}

TEST(Shown, SecretsMaskedLookAlikesReadable) {
  const std::string pw = Fake("Pw0", "secret1");
  const std::string body = Fake("MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", "FAKEkeyBODYline");
  const struct {
    V argv;
    std::string secret;  // empty: a look-alike, shown whole
    std::string kept{};  // what the command shows around the mask, when that is the point
  } cases[] = {
      // Secrets by their shape, in a vendor's families.
      {{"tool", "charge", Fake("sk_live_", "FAKEfake0123456789abcdEF")}, "FAKEfake0123456789"},
      {{"tool", Fake("sk_test_", "FAKEfake0123456789abcdEF")}, "FAKEfake0123456789"},
      {{"tool", Fake("rk_live_", "FAKEfake0123456789abcdEF")}, "FAKEfake0123456789"},
      {{"tool", Fake("whsec_", "FAKEfake0123456789abcdEF")}, "FAKEfake0123456789"},
      {{"tool", Fake("xapp-1-A0FAKE-", "0123456789-fakefakefake")}, "fakefakefake"},
      {{"tool", Fake("xoxe.xoxp-1-", "FAKEfake0123456789abcd")}, "FAKEfake0123456789"},
      {{"tool", Fake("xoxr-", "FAKEfake0123456789abcd")}, "FAKEfake0123456789"},
      {{"tool", Fake("SG.FAKEfake0123456789ab.", "FAKEfake0123456789abcdefFAKE")}, "0123456789ab"},
      {{"tool", Fake("dop_v1_", "0123456789abcdeffake0123456789ab")}, "0123456789abcdef"},
      {{"tool", Fake("doo_v1_", "0123456789abcdeffake0123456789ab")}, "0123456789abcdef"},
      {{"tool", Fake("shpat_", "0123456789abcdeffake0123456789ab")}, "0123456789abcdef"},
      {{"tool", Fake("shpss_", "0123456789abcdeffake0123456789ab")}, "0123456789abcdef"},
      {{"tool", Fake("s.", "FAKEfake0123456789abcdEF")}, "FAKEfake0123456789"},
      {{"tool", "--data", "-----BEGIN PRIVATE KEY-----\n" + body + "\n-----END PRIVATE KEY-----"},
       "FAKEkeyBODY"},
      {{"tool", "-----BEGIN OPENSSH PRIVATE KEY-----", body, "-----END OPENSSH PRIVATE KEY-----"},
       "FAKEkeyBODY"},
      // Tokens in an address's path or its signature.
      {{"curl", Fake("https://hooks.slack.com/services/T0FAKE/B0FAKE/", "FAKEfake0123456789")},
       "FAKEfake0123456789"},
      {{"curl", Fake("https://discord.com/api/webhooks/1234567890/", "FAKE-fake_0123456789")},
       "FAKE-fake_0123456789"},
      {{"curl",
        Fake("https://api.telegram.org/bot123456789:", "AAFAKEfake0123456789abcdefghijklm") +
            "/sendMessage"},
       "AAFAKEfake0123456789"},
      {{"curl", "https://b.example/o?X-Amz-Algorithm=AWS4&X-Amz-Signature=" + pw}, pw},
      {{"curl", "https://a.example/c/b?sv=2022-11-02&sig=" + pw + "&se=2030"}, pw},
      // Passwords that programs take their own way.
      {{"smbclient", "-U", "user%" + pw, "//srv/share"}, pw},
      {{"lftp", "-u", "user," + pw, "sftp://host"}, pw},
      {{"sqlplus", "scott/" + pw + "@orcl"}, pw},
      {{"http", "-a", "user:" + pw, "example.org"}, pw},
      {{"zip", "-P", pw, "out.zip", "file"}, pw},
      {{"7z", "a", "-p" + pw, "out.7z", "file"}, pw},
      {{"ssh-keygen", "-N", pw, "-f", "key"}, pw},
      {{"keytool", "-list", "-keystore", "k.jks", "-storepass", pw}, pw},
      {{"htpasswd", "-b", ".htpasswd", "user", pw}, pw},
      {{"mongosh", "-u", "bob", "-p", pw, "db"}, pw, "mongosh -u bob -p *** db"},
      {{"ldapsearch", "-x", "-D", "cn=admin", "-w", pw, "-b", "dc=example"},
       pw,
       "-w *** -b dc=example"},
      {{"ldapadd", "-x", "-w" + pw, "-f", "in.ldif"}, pw, "-w*** -f in.ldif"},
      {{"mosquitto_pub", "-u", "bob", "-P", pw, "-t", "t", "-m", "hi"}, pw, "-P *** -t t"},
      {{"openssl", "enc", "-aes256", "-k", pw, "-in", "f"}, pw, "-k *** -in f"},
      {{"openssl", "enc", "-aes256", "-pass", "pass:" + pw, "-in", "f"}, pw, "-pass *** -in f"},
      // A password by a connection string's short key.
      {{"tool", "Server=db;Uid=bob;Pwd=" + pw + ";"}, pw, "Server=db;Uid=bob;Pwd=***"},
      // A password in a variable that a shell's command sets.
      {{"bash", "-c", "SSHPASS=" + pw + " sshpass -e ssh host && echo done"},
       pw,
       "SSHPASS=*** sshpass -e ssh host && echo done"},
      // JSON bodies, the secret key not first.
      {{"curl", "-d", "{\"user\":\"bob\",\"token\":\"" + pw + "\"}"}, pw},
      {{"curl", "-d", "{\"user\": \"bob\", \"password\": \"" + pw + "\"}"}, pw},
      // ... with blanks around the colon, pretty-printed, a key after a masked value, and a
      // Python dict: the keys and the values that are no secret stay readable.
      {{"curl", "-d", "{ \"password\" : \"" + pw + "\" }"}, pw, "{ \"password\" : \"***\" }"},
      {{"curl", "-d", "{\"token\"\t:\t\"" + pw + "\"}"}, pw, "\"token\""},
      {{"curl", "-d", "{\n  \"client_id\" : \"app\",\n  \"client_secret\" : \"" + pw + "\"\n}"},
       pw,
       "\"client_id\" : \"app\""},
      {{"curl", "-d", "{ \"password\" : \"x\", \"api_key\" : \"" + pw + "\" }"},
       pw,
       "\"api_key\" : \"***\""},
      {{"bash", "-c", "eval 'tool {'\\''api_key'\\'': '\\''" + pw + "'\\''}'"}, pw},
      {{"tool", "--data", "{'user': 'bob', 'api_key': '" + pw + "'}"},
       pw,
       "'\\''api_key'\\'': '\\''***'\\''"},
      // A value with blanks goes whole, to the end of its argument or of its own quotes; an
      // escaped JSON body inside a shell string keeps what is no secret readable.
      {{"mysql", "--password", "correct horse " + pw, "db"}, pw, "--password '*** *** ***' db"},
      {{"mysql", "--password=two " + pw}, pw, "'--password=*** ***'"},
      {{"docker", "login", "-p", "a " + pw, "r"}, pw, "-p '*** ***' r"},
      {{"node", "-e", "process.env.API_KEY = \"" + pw + "\"; run()"},
       pw,
       "API_KEY = \"***\"; run()"},
      {{"python3", "-c", "c = OpenAI(api_key = \"" + pw + "\", model = \"m\")"},
       pw,
       "api_key = \"***\", model = \"m\")"},
      {{"python3", "-c", "headers={'Authorization': f'Bearer " + pw + "'}"}, pw},
      {{"bash", "-c", R"(curl -d "{\"token\":\")" + pw + R"(\",\"user\":\"bob\"}" h)"},
       pw,
       R"(\"user\":\"bob\")"},
      {{"curl", "-d", "{\"password\": \" a " + pw + "\"}"}, pw, R"("password": " *** ***")"},
      {{"tool", "--pw", pw}, pw},
      {{"gh", "--pat", pw}, pw},
      // ... to the end of a shell's word, in JavaScript's objects, and as curl's cookie.
      {{"bash", "-c", "mysql --password 'abc'\"def " + pw + "\""}, pw, "'\\''***'\\''\"*** ***\""},
      {{"bash", "-c", "PGPASSWORD=correct\\ " + pw + " psql"}, pw, "PGPASSWORD=*** *** psql"},
      {{"node", "-e", "x({user:\"bob\",password:\"" + pw + "\"})"},
       pw,
       "x({user:\"bob\",password:\"***\"})"},
      {{"curl", "-b", "session=" + pw, "h"}, pw, "-b session=*** h"},
      // Look-alikes: no secret in them, shown whole.
      {{"tool", "--user", "alice", "--sort-order", "name"}, ""},
      {{"tool", "tokenizer.json", "--token-limit", "100"}, ""},
      {{"python3", "-c", "c = OpenAI(model = \"m\"); user = \"bob\""}, ""},
      {{"grep", "-rn", "password", "src/"}, ""},
      {{"pytest", "-k", "test_password_reset", "tests/test_auth.py"}, ""},
      {{"sort", "--key", "2", "data.txt"}, ""},
      {{"tool", "--token-limit", "4096"}, ""},
      {{"tool", "--password-file", "/run/secrets/db"}, ""},
      {{"pip", "install", "sk-video-processing-tools"}, ""},
      {{"ffmpeg", "-i", "in.mp4", "-pass", "2", "out.mp4"}, ""},
      {{"docker", "login", "--password-stdin", "registry.example"}, ""},
      {{"sqlplus", "/nolog"}, ""},
      {{"htpasswd", "-c", ".htpasswd", "user"}, ""},
      {{"sshpass", "-f", "pwfile", "ssh", "-p", "22", "host"}, ""},
      {{"bash", "-c", "sshpass -e ssh host && echo done"}, ""},
      {{"ldapsearch", "-x", "-W", "-D", "cn=admin", "-b", "dc=example"}, ""},
      {{"openssl", "enc", "-d", "-in", "f.enc", "-kfile", "keyfile"}, ""},
      {{"mongo", "-u", "bob", "--host", "db.example"}, ""},
      {{"mosquitto_sub", "-h", "broker", "-p", "1883", "-t", "t"}, ""},
      {{"tool", "Server=db;Uid=bob;Database=app;"}, ""},
      {{"git", "-C", "repo", "config", "core.hooksPath", ".git/hooks"}, ""},
      {{"curl", "-d", "{ \"user\" : \"alice\", \"note\" : \"token\" }"}, ""},
      {{"tool", "--data", "{'user': 'alice'}"}, ""},
      {{"node", "-e", "x({user:\"bob\"})"}, ""},
      {{"curl", "-b", "cookies.txt", "--author", "me", "h"}, ""},
  };
  std::vector<V> argvs;
  for (const auto& c : cases) argvs.push_back(c.argv);
  const auto procs = RunAndSample(argvs);
  for (size_t k = 0; k < procs.size(); ++k) {
    const d_rules::proc_t& p = procs[k];
    ASSERT_EQ(p.args, cases[k].argv);
    const std::string command = d_rules::Ru_ShowCommand(p.args, p.name);
    const std::string title = d_rules::Ru_UnwrapShell(p);
    if (cases[k].secret.empty()) {
      EXPECT_EQ(command.find("***"), std::string::npos) << command;
      EXPECT_EQ(title.find("***"), std::string::npos) << title;
    } else {
      EXPECT_EQ(command.find(cases[k].secret), std::string::npos) << command;
      EXPECT_EQ(title.find(cases[k].secret), std::string::npos) << title;
      EXPECT_NE(command.find("***"), std::string::npos) << command;
      EXPECT_NE(command.find(cases[k].kept), std::string::npos) << command;
    }
  }
}

TEST(Shown, MarksThatReorderOrHideTextAreEscaped) {
  const auto procs = RunAndSample({{"tool\u2066x", "\u202Etxt.exe", "a\u200Bb\u2028c\uFEFF"}});
  ASSERT_EQ(procs.size(), 1u);
  const d_rules::proc_t& p = procs[0];
  EXPECT_EQ(d_rules::Ru_ShowCommand(p.args, p.name),
            "tool\\u2066x \\u202Etxt.exe a\\u200Bb\\u2028c\\uFEFF");
  EXPECT_EQ(d_rules::Ru_UnwrapShell(p), "tool\\u2066x \\u202Etxt.exe a\\u200Bb\\u2028c\\uFEFF");
  EXPECT_EQ(d_rules::Ru_ShowName(p.name), "tool\\u2066x");
  EXPECT_EQ(d_term::Txt_Safe(p.args[1]), "\\u202Etxt.exe");
}
