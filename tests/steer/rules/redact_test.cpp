#include <gtest/gtest.h>

#include "steer/d_rules/names/names.h"
#include "steer/rules/helpers.h"

using namespace dorv_lib::d_rules;
using dorv_test::Proc;
using V = std::vector<std::string>;

namespace {
const std::string kGitHub = "ghp_" + std::string(36, 'a');  // 40 characters of letters
}

TEST(SecretNames, NameSecretsButNotTokenCounts) {
  const struct {
    const char* name;
    bool secret;
  } cases[] = {
      {"--token", true},     {"--max-tokens", false},   {"API_KEY", true},
      {"GH_TOKEN", true},    {"--monkey", true},        {"--password", true},
      {"DB_PASSWD", true},   {"DB_PASSWORD", true},     {"---", false},
      {"", false},           {"--Authorization", true}, {"my_pat", true},
      {"pat", false},        {"--pattern", false},      {"--private-key", true},
      {"session-key", true}, {"--verbose", false},      {"COOKIE_JAR", true},
      {"--pw", true},        {"DB_PW", true},           {"pw", false},
      {"--pat", true},       {"--gh-pat", true},        {"GITLAB_PAT", true},
      {"--patch", false},    {"--pwd-file", false},     {"--pw-file", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Ru_IsSecretName(c.name), c.secret) << c.name;
}

TEST(Redaction, MasksSecretsAndKeepsThePieces) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"tool --token abc123 --verbose", "tool --token *** --verbose"},
      {"tool --max-tokens=5", "tool --max-tokens=5"},
      {"GITHUB_TOKEN=abc npm test", "GITHUB_TOKEN=*** npm test"},
      {"x --monkey banana", "x --monkey ***"},
      {"--password=hunter2", "--password=***"},
      {"curl -H 'Authorization: Bearer abc.def'", "curl -H 'Authorization: Bearer ***'"},
      {"curl -H \"Authorization: token xyz\"", "curl -H \"Authorization: token ***\""},
      {"curl -H Cookie: sid=1", "curl -H Cookie: ***"},
      {"x --password -v next", "x --password -v next"},  // an option turns the flag off
      {"git clone https://user:pw@host.example/repo.git",
       "git clone https://user:***@host.example/repo.git"},
      {"https://user@host:8080/x", "https://***@host:8080/x"},
      {"git clone https://host.example/repo.git", "git clone https://host.example/repo.git"},
      {"push " + kGitHub, "push ***"},
      {"push x/" + kGitHub, "push x/" + kGitHub},  // a path is no bare token
      {"'" + kGitHub + "'", "'***'"},
      {"sk-short", "sk-short"},
      {"AKIAIOSFODNN7EXAMPLE", "***"},
      {"", ""},
      {"a  b", "a  b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ru_Redact(c.in), c.out) << c.in;
}

// Where the plain rules would have let a secret through, the mask wins.
TEST(Redaction, LeavesNoSecretInTheClear) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      // A token used as the user name of an address, with or without a port.
      {"https://" + kGitHub + "@github.com/o/r.git", "https://***@github.com/o/r.git"},
      {"https://" + kGitHub + ":x-oauth-basic@github.com/o/r", "https://***@github.com/o/r"},
      // Blanks in a row, or a tab, between an option and its value.
      {"mysql --password  hunter2", "mysql --password  ***"},
      {"mysql --password\thunter2", "mysql --password\t***"},
      // Secret query parameters of an address.
      {"curl https://api.example/v1?user=me&access_token=abc#frag",
       "curl https://api.example/v1?user=me&access_token=***#frag"},
      // ... also right after the host, in a fragment, or in an address without a scheme.
      {"curl https://api.example?api_key=abc", "curl https://api.example?api_key=***"},
      {"open https://app.example/cb#access_token=abc&state=1",
       "open https://app.example/cb#access_token=***&state=1"},
      {"curl localhost:8080/v1?x=1&token=abc", "curl localhost:8080/v1?x=1&token=***"},
      {"a?b=c#d e?", "a?b=c#d e?"},
      // user:password given to an HTTP client's user options, apart or joined.
      {"curl -u me:pw https://h", "curl -u me:*** https://h"},
      {"curl --user me:p:w x", "curl --user me:*** x"},
      {"curl --user=me:pw", "curl --user=me:***"},
      {"curl -U proxy:pw -x p", "curl -U proxy:*** -x p"},
      {"curl --proxy-user=proxy:pw", "curl --proxy-user=proxy:***"},
      {"curl -ume:pw", "curl -ume:***"},
      {"curl -Ume:pw", "curl -Ume:***"},
      {"http --auth me:pw h", "http --auth me:*** h"},
      {"curl -u 'me:pw' x", "curl -u 'me:***' x"},
      {"curl -u  me:pw", "curl -u  me:***"},
      {"curl -u " + kGitHub + ":x-oauth-basic h", "curl -u *** h"},
      {"curl -u " + kGitHub + ": h", "curl -u *** h"},
      // ... but a user option without "user:password" is left alone.
      {"ps -u root", "ps -u root"},
      {"sort -u file.txt", "sort -u file.txt"},
      {"curl -u me: h", "curl -u *** h"},  // a key with an empty password
      {"tar -u -f:x a", "tar -u -f:x a"},
      {"gcc -UNDEBUG", "gcc -UNDEBUG"},
      {"ls --user-dirs=a:b", "ls --user-dirs=a:b"},
      // A header lead with its value joined to the colon, or behind --header= or -H.
      {"curl -H Authorization:Bearer abc x", "curl -H Authorization:Bearer *** x"},
      {"curl -H 'Authorization:Basic abc'", "curl -H 'Authorization:Basic ***'"},
      {"curl --header=Authorization:token abc", "curl --header=Authorization:token ***"},
      {"curl --header='Authorization: Bearer abc'", "curl --header='Authorization: Bearer ***'"},
      {"curl -H Authorization:abc x", "curl -H Authorization:*** x"},
      {"curl -H Proxy-Authorization:Basic abc", "curl -H Proxy-Authorization:Basic ***"},
      {"curl -H X-Api-Key:abc x", "curl -H X-Api-Key:*** x"},
      {"curl -H \"Cookie:sid=1\"", "curl -H \"Cookie:***\""},
      {"curl -HX-API-KEY:abc", "curl -HX-API-KEY:***"},
      {"http h Authorization:\"Bearer abc\"", "http h Authorization:\"Bearer ***\""},
      {"git -c http.extraHeader=Authorization: Basic abc fetch",
       "git -c http.extraHeader=Authorization: Basic *** fetch"},
      {"curl -H Accept:text/plain", "curl -H Accept:text/plain"},
      // Every cookie of a header goes, not only the first.
      {"curl -H 'Cookie: a=1; b=2; c=3' x", "curl -H 'Cookie: *** *** ***' x"},
      {"curl -H Cookie:a=1; b=2", "curl -H Cookie:*** ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ru_Redact(c.in), c.out) << c.in;
}

TEST(Redaction, OfArgumentsKeepsTheirBoundaries) {
  // An argument is one value: after an option that names a secret, all of it goes.
  EXPECT_EQ(Ru_RedactArgs(V{"tool", "--token", "a b", "ok"}),
            (V{"tool", "--token", "*** ***", "ok"}));
}

// An argument is as much one value as a quoted stretch is: a value goes to the end of the
// argument, or of the quotes it starts in, never only to the next blank.
TEST(DisplayCommand, MasksAValueToItsEndInItsOwnQuoting) {
  const struct {
    V args;
    std::string shown;
  } cases[] = {
      {{"mysql", "--password", "correct horse battery", "db"}, "mysql --password '*** *** ***' db"},
      {{"mysql", "--password=two words", "db"}, "mysql '--password=*** ***' db"},
      {{"env", "PASSWORD=two words", "x"}, "env 'PASSWORD=*** ***' x"},
      {{"docker", "login", "-p", "a b", "r"}, "docker login -p '*** ***' r"},
      {{"curl", "-H", "X-Api-Key: two words", "h"}, "curl -H 'X-Api-Key: *** ***' h"},
      {{"curl", "-H", "Authorization: Bearer a b"}, "curl -H 'Authorization: Bearer *** ***'"},
      {{"smbclient", "-U", "me%two words"}, "smbclient -U 'me%*** ***'"},
      {{"mongosh", "-u", "bob", "-p", "two words", "db"}, "mongosh -u bob -p '*** ***' db"},
      {{"openssl", "enc", "-k", "two words", "-in", "f"}, "openssl enc -k '*** ***' -in f"},
      // Code given to an interpreter or a shell: a value ends with its own closing quote.
      {{"node", "-e", R"(process.env.API_KEY = "x"; run())"},
       R"(node -e 'process.env.API_KEY = "***"; run()')"},
      {{"python3", "-c", R"(c = OpenAI(api_key = "x", model = "m"))"},
       R"(python3 -c 'c = OpenAI(api_key = "***", model = "m")')"},
      {{"python3", "-c", R"(os.environ['API_KEY'] = 'x')"},
       R"(python3 -c 'os.environ['\''API_KEY'\''] = '\''***'\''')"},
      {{"python3", "-c", R"(headers={'Authorization': f'Bearer x'})"},
       R"(python3 -c 'headers={'\''Authorization'\'': f'\''*** ***'\''}')"},
      {{"bash", "-c", R"(curl -d "{\"token\":\"x\",\"user\":\"bob\"}" h)"},
       R"(bash -c 'curl -d "{\"token\":\"***\",\"user\":\"bob\"}" h')"},
      {{"curl", "-d", R"({"password": " a b"})"}, R"(curl -d '{"password": " *** ***"}')"},
      {{"tool", "--pw", "x", "--pat", "y"}, "tool --pw *** --pat ***"},
      {{"docker", "run", "-e", "POSTGRES_PASSWORD=a b", "img"},
       "docker run -e 'POSTGRES_PASSWORD=*** ***' img"},
      // ... and code that a shell cannot read alone: a backslash before a quote inside '...'.
      {{"python3", "-c", R"(print('it\'s'); post(u, json={'password': 'x y', 'user': 'bob'}))"},
       R"(python3 -c 'print('\''it\'\''s'\''); post(u, json={'\''password'\'': '\''*** ***'\'', '\''user'\'': '\''bob'\''})')"},
      // ... and what is no secret stays readable.
      {{"tool", "--user", "alice", "--sort-order", "name"}, "tool --user alice --sort-order name"},
      {{"tool", "--password-file", "/run/pw", "--token-limit", "100", "tokenizer.json"},
       "tool --password-file /run/pw --token-limit 100 tokenizer.json"},
      {{"curl", "-d", R"({ "user" : "alice" })"}, R"(curl -d '{ "user" : "alice" }')"},
      {{"python3", "-c", R"(c = OpenAI(model = "m"); user = "bob")"},
       R"(python3 -c 'c = OpenAI(model = "m"); user = "bob"')"},
      {{"tool", "--patch", "x", "--pwd-file", "f"}, "tool --patch x --pwd-file f"},
      // A shell's command is many words: a value in it ends with its own word.
      {{"bash", "-c", "GITHUB_TOKEN=abc npm test"}, "bash -c 'GITHUB_TOKEN=*** npm test'"},
      {{"bash", "-c", "SSHPASS=s sshpass -e ssh host && echo done"},
       "bash -c 'SSHPASS=*** sshpass -e ssh host && echo done'"},
      {{"bash", "-c", "-l", "eval 'GITHUB_TOKEN=abc npm test' < /dev/null"},
       R"(bash -c -l 'eval '\''GITHUB_TOKEN=*** npm test'\'' < /dev/null')"},
      // A shell's word to its end, JavaScript's keys without quotes, arrays, --auth and -b.
      {{"bash", "-c", R"(mysql --password 'abc'"def ghi")"},
       R"(bash -c 'mysql --password '\''***'\''"*** ***"')"},
      {{"bash", "-c", R"(PGPASSWORD=correct\ horse psql)"}, "bash -c 'PGPASSWORD=*** *** psql'"},
      {{"node", "-e", R"(x({user:"bob",password:"s"}))"},
       R"(node -e 'x({user:"bob",password:"***"})')"},
      {{"node", "-e", "let token = `a b`"}, "node -e 'let token = `*** ***`'"},
      {{"curl", "-d", R"({"tokens": ["a", "b"]})"}, R"(curl -d '{"tokens": ["***", "***"]}')"},
      {{"http", "--auth", "s", "h"}, "http --auth *** h"},
      {{"curl", "-b", "session=s", "h"}, "curl -b session=*** h"},
      {{"curl", "-b", "cookies.txt", "--author", "x"}, "curl -b cookies.txt --author x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ru_ShowCommand(c.args, c.args[0]), c.shown) << c.shown;
}

TEST(Truncation, CountsCharactersNotBytes) {
  const std::string s400(400, 'x');
  EXPECT_EQ(Ru_Truncate(s400, 400), s400);
  const std::string cut = Ru_Truncate(s400 + "y", 400);
  EXPECT_EQ(cut, std::string(399, 'x') + "\u2026");
  std::string wide;
  for (int k = 0; k < 64; ++k) wide += "\u00e9";
  EXPECT_EQ(Ru_Truncate(wide, 64), wide);
  EXPECT_EQ(Ru_Truncate(wide + "\U0001F600", 64), wide.substr(0, 63 * 2) + "\u2026");
  EXPECT_EQ(Ru_Truncate("abc", 0), "");
  EXPECT_EQ(Ru_Truncate("ab\xff", 3), "ab\xef\xbf\xbd");  // never cuts into or keeps bad bytes
  EXPECT_EQ(Ru_Truncate("\xf0\x90\x80x", 3), "\xef\xbf\xbdx");  // a cut-off 4-byte character
  EXPECT_EQ(Ru_Truncate("\xef\xbf\xbd", 3), "\xef\xbf\xbd");    // a real U+FFFD stays
}

TEST(DisplayCommand, IsRedactedThenCut) {
  EXPECT_EQ(Ru_ShowCommand(V{"tool", "--token", "abc"}, "tool"), "tool --token ***");
  EXPECT_EQ(Ru_ShowCommand(V{}, "make"), "make");
  // The mask is applied before the cut, so a secret at the edge is never half shown.
  V args{std::string(390, 'x'), "--api-key", "abcdefghijkl"};
  const std::string shown = Ru_ShowCommand(args, "x");
  EXPECT_EQ(shown.find("abcdef"), std::string::npos);
  EXPECT_TRUE(shown.ends_with("\u2026"));
  // Terminal controls never reach the screen; a tab separates like a blank, inside the quotes
  // that show the argument as one.
  EXPECT_EQ(Ru_ShowCommand(V{"a\x1b[2Jb", "--token\thunter2"}, "a"),
            "a\xef\xbf\xbd[2Jb '--token ***'");
}

TEST(Titles, LookThroughShellsAndInterpreters) {
  const struct {
    const char* name;
    std::string line;
    std::string title;
  } cases[] = {
      {"bash", "bash -c cd /src/app && export CI=1 && npm test", "npm test"},
      {"bash", "bash -c cd /src && export A=1", "cd /src && export A=1"},
      {"bash", "bash -l -c -x eval 'npm run '\\''lint'\\''' \\< /dev/null && pwd",
       "npm run 'lint'"},
      {"zsh", "zsh -c eval 'make all' < /dev/null", "make all"},
      {"sh", "sh -c eval 'echo hi", "echo hi"},
      {"bash", "bash", "bash"},
      {"bash", "bash -c", "bash"},
      {"bash", "bash ./script.sh --flag", "bash"},
      {"cmd", "cmd /C build.bat", "build.bat"},
      {"pwsh", "pwsh -Command Get-Process", "Get-Process"},
      {"bash", "bash -c curl -H 'Authorization: Bearer abc'",
       "curl -H 'Authorization: Bearer ***'"},
      {"bash", "bash -c cd /srv && SSHPASS=s sshpass -e ssh host",
       "SSHPASS=*** sshpass -e ssh host"},
      {"ldapsearch", "ldapsearch -x -w s -b dc=example", "ldapsearch -x -w *** -b dc=example"},
      {"python3", "python3 -m pytest -x -q", "pytest -x -q"},
      {"node", "node /usr/lib/node_modules/npm/bin/npm-cli.js run build", "npm run build"},
      {"node", "node server.js /very/long/path/to/some/folder/data.json", "server data.json"},
      {"node", "node server.js 1 2 3 4 5 6 7", "server 1 2 3 4 5"},
      {"python3", "python3", "python3"},
      // Code given inline is never shown as a title.
      {"python3", "python3 -c print(1)", "python3 -c"},
      {"node", "node --no-warnings -e run()", "node -e"},
      {"ruby", "ruby -e puts", "ruby -e"},
      {"make", "make -j8 all", "make -j8 all"},
      {"cargo", "cargo build --release", "cargo build --release"},
      // A shortened path or a picked argument keeps the mask its option gave it.
      {"node", "node app.js --token /run/secrets/very/long/path/value", "app --token ***"},
      {"node", "node --api-key s3cretvalue app.js", "*** app.js"},
      {"bash", "bash -c -l \"eval 'GITHUB_TOKEN=abc npm test' < /dev/null\"",
       "GITHUB_TOKEN=*** npm test"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ru_UnwrapShell(Proc(c.name, c.line)), c.title) << c.line;
  }
}

TEST(Titles, AreNeverLongerThanSixtyFourCharacters) {
  const std::string title = Ru_UnwrapShell(Proc("bash", "bash -c " + std::string(500, 'z')));
  EXPECT_EQ(title, std::string(63, 'z') + "\u2026");
  EXPECT_EQ(Ru_ArgBase("/a/b/c/d/e/f/g/h/i/j/k/l/"), "l");
  EXPECT_EQ(Ru_ArgBase("C:\\Users\\someone\\file.txt"), "file.txt");
  EXPECT_EQ(Ru_ArgBase("short/path"), "short/path");
}

// The single-quote escape of a shell wrapper, `'\''`, is a run of quotes around the core.
std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

TEST(Redaction, MasksTheFormsCommonToolsUse) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      // The escape of a shell wrapper's eval around quoted arguments.
      {"eval 'curl -H " + Escaped("'X-Api-Key: S1'") + " h'",
       "eval 'curl -H " + Escaped("'X-Api-Key: ***'") + " h'"},
      {"eval 'mysql " + Escaped("'--password=S1'") + "'",
       "eval 'mysql " + Escaped("'--password=***'") + "'"},
      {"eval 'gh auth login --with-token " + Escaped("'" + kGitHub + "'") + "'",
       "eval 'gh auth login --with-token " + Escaped("'***'") + "'"},
      {"eval 'curl -H " + Escaped("'Authorization: Basic S1'") + "'",
       "eval 'curl -H " + Escaped("'Authorization: Basic ***'") + "'"},
      {"eval 'curl -H " + Escaped("'Cookie: session=S1'") + "'",
       "eval 'curl -H " + Escaped("'Cookie: ***'") + "'"},
      {"eval 'env " + Escaped("'API_KEY=S1'") + " x'",
       "eval 'env " + Escaped("'API_KEY=***'") + " x'"},
      // A password joined to mysql's -p.
      {"mysql -uroot -pS1 db", "mysql -uroot -p*** db"},
      {"/usr/bin/mysqldump -pS1", "/usr/bin/mysqldump -p***"},
      // A secret name at the end of a path-like name, or inside the value of an option.
      {"npm config set //registry.example/:_authToken=S1",
       "npm config set //registry.example/:_authToken=***"},
      {"kubectl create secret generic x --from-literal=password=S1",
       "kubectl create secret generic x --from-literal=password=***"},
      // A key given as the user of -u with an empty password.
      {"curl -u S1: https://h", "curl -u *** https://h"},
      // A value of several words after an option that names a secret.
      {"tool --password 'two words here' next", "tool --password '*** *** ***' next"},
      {"curl -H 'X-Api-Key: two words' next", "curl -H 'X-Api-Key: *** ***' next"},
      // Option and variable names.
      {"tool --pass S1", "tool --pass ***"},
      {"tool --pwd S1", "tool --pwd ***"},
      {"gpg --passphrase S1", "gpg --passphrase ***"},
      {"tool --otp 123456", "tool --otp ***"},
      {"MYSQL_PWD=S1 mysql", "MYSQL_PWD=*** mysql"},
      {"SSHPASS=S1 sshpass -e ssh h", "SSHPASS=*** sshpass -e ssh h"},
      {"DB_PASS=S1 app", "DB_PASS=*** app"},
      {"SESSION_ID=S1 app", "SESSION_ID=*** app"},
      {"DATA=" + jwt + " app", "DATA=*** app"},
      // Header names that name a secret.
      {"curl -H 'Private-Token: S1'", "curl -H 'Private-Token: ***'"},
      {"curl -H X-Auth-Token:S1", "curl -H X-Auth-Token:***"},
      {"curl -H 'Api-Key: S1'", "curl -H 'Api-Key: ***'"},
      // Pairs of a form body.
      {"curl -d 'user=me&password=S1&x=1' h", "curl -d 'user=me&password=***&x=1' h"},
      {"curl --data user=me&api_key=S1", "curl --data user=me&api_key=***"},
      // A connection string's password, by its long key or its short one, wherever it stands.
      {"tool 'Server=db;Uid=bob;Password=S1;'", "tool 'Server=db;Uid=bob;Password=***'"},
      {"tool 'Server=db;Uid=bob;Pwd=S1;'", "tool 'Server=db;Uid=bob;Pwd=***'"},
      {"tool DSN=x;UID=bob;PWD=S1", "tool DSN=x;UID=bob;PWD=***"},
      {"tool pwd=S1;server=db", "tool pwd=***"},
      {"DB='Data Source=tcp:db,1433;Pwd=S1' app", "DB='Data Source=tcp:db,1433;Pwd=***' app"},
      // openssl's password argument.
      {"openssl enc -aes256 -pass pass:S1 -in f", "openssl enc -aes256 -pass *** -in f"},
      {"openssl enc -aes256 -k S1 -in f", "openssl enc -aes256 -k *** -in f"},
      {"openssl enc -K 00ff -iv 01 -in f", "openssl enc -K *** -iv 01 -in f"},
      // A value with blanks goes to the end of the quotes it stands in, not to the next blank.
      {"mysql '--password=two words' db", "mysql '--password=*** ***' db"},
      {"env 'PASSWORD=two words' x", "env 'PASSWORD=*** ***' x"},
      {"docker login -p 'a b' r", "docker login -p '*** ***' r"},
      {"mysql --password=\"two words\" db", "mysql --password=\"*** ***\" db"},
      {"eval 'mysql " + Escaped("'--password=two words'") + " db'",
       "eval 'mysql " + Escaped("'--password=*** ***'") + " db'"},
      {"eval 'docker login -p " + Escaped("'a b'") + " r'",
       "eval 'docker login -p " + Escaped("'*** ***'") + " r'"},
      // name = value in code: the value in its own quotes.
      {R"(process.env.API_KEY = "x")", R"(process.env.API_KEY = "***")"},
      {R"(api_key = "x")", R"(api_key = "***")"},
      {R"(c = OpenAI(api_key = "x", model = "m"))", R"(c = OpenAI(api_key = "***", model = "m"))"},
      {"os.environ['API_KEY'] = 'x'; go()", "os.environ['API_KEY'] = '***'; go()"},
      // ... but the quotes around a shell's command hold more than one value.
      {"bash -c 'GITHUB_TOKEN=abc npm test'", "bash -c 'GITHUB_TOKEN=*** npm test'"},
      {"eval 'GITHUB_TOKEN=abc npm test'", "eval 'GITHUB_TOKEN=*** npm test'"},
      // Short names of a password and of a personal access token.
      {"tool --pw x", "tool --pw ***"},
      {"tool --pat x", "tool --pat ***"},
      {"DB_PW=x app", "DB_PW=*** app"},
      // A value is one word of a shell to its end: a quoted string glued to another one, and
      // blanks escaped with a backslash.
      {R"(mysql --password 'abc'"def ghi" db)", R"(mysql --password '***'"*** ***" db)"},
      {R"(tool --token "a""b c" x)", R"(tool --token "***""*** ***" x)"},
      {R"(mysql --password=correct\ horse\ battery db)", "mysql --password=*** *** *** db"},
      {R"(PGPASSWORD=correct\ horse psql)", "PGPASSWORD=*** *** psql"},
      // Every value of an array under a secret key.
      {R"(curl -d '{"tokens": ["a", "b"]}')", R"(curl -d '{"tokens": ["***", "***"]}')"},
      {R"(curl -d '{"api_keys":["k1","k2"]}')", R"(curl -d '{"api_keys":["***","***"]}')"},
      // JavaScript: keys without quotes anywhere in an object, and template strings.
      {R"(node -e 'x({user:"bob",password:"s"})')", R"(node -e 'x({user:"bob",password:"***"})')"},
      {R"(node -e '{ secret: "s" }')", R"(node -e '{ secret: "***" }')"},
      {"f({headers: {Authorization: `Bearer s`}})", "f({headers: {Authorization: `*** ***`}})"},
      {"let token = `s`", "let token = `***`"},
      {"let token = `a b`; go()", "let token = `*** ***`; go()"},
      // A token given to --auth alone, and a cookie given to curl's -b, as to --cookie.
      {"http --auth s h", "http --auth *** h"},
      {"curl -b session=s h", "curl -b session=*** h"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ru_Redact(c.in), c.out) << c.in;
}

// Forms that per-program lists miss: secrets are also found by their shape.
TEST(Redaction, MasksSecretsByShape) {
  const std::string vault = "hvs.CAESIJ" + std::string(24, 'x') + "Gh4KHGh2cy5";
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      // Programs whose short option takes a password, apart or joined.
      {"sshpass -p PW ssh -p 22 host", "sshpass -p *** ssh -p 22 host"},
      {"sshpass -pPW ssh host", "sshpass -p*** ssh host"},
      {"docker login -u alice -p PW registry", "docker login -u alice -p *** registry"},
      {"podman login -p PW r", "podman login -p *** r"},
      {"redis-cli -a PW ping", "redis-cli -a *** ping"},
      {"sqlcmd -S db -U sa -P PW", "sqlcmd -S db -U sa -P ***"},
      {"az login -u me -p PW", "az login -u me -p ***"},
      {"mongo -u bob -p PW db", "mongo -u bob -p *** db"},
      {"mongo -u bob -pPW db", "mongo -u bob -p*** db"},
      {"/usr/bin/mongosh -u bob -p PW", "/usr/bin/mongosh -u bob -p ***"},
      {"ldapsearch -x -D cn=admin -w PW -b dc=x", "ldapsearch -x -D cn=admin -w *** -b dc=x"},
      {"ldapsearch -x -wPW -b dc=x", "ldapsearch -x -w*** -b dc=x"},
      {"ldapmodify -x -w PW -f in.ldif", "ldapmodify -x -w *** -f in.ldif"},
      {"ldapadd -w PW -f in.ldif", "ldapadd -w *** -f in.ldif"},
      {"ldappasswd -w PW -a OLD -s NEW uid=bob", "ldappasswd -w *** -a *** -s *** uid=bob"},
      {"mosquitto_pub -h h -u bob -P PW -t t -m hi", "mosquitto_pub -h h -u bob -P *** -t t -m hi"},
      {"mosquitto_sub -P PW -t t", "mosquitto_sub -P *** -t t"},
      {"openssl pkcs12 -in k.p12 -passin pass:PW", "openssl pkcs12 -in k.p12 -passin ***"},
      {"openssl rsa -passout pass:PW", "openssl rsa -passout ***"},
      {"curl --oauth2-bearer t0k3n h", "curl --oauth2-bearer *** h"},
      // A word that names a secret, as an option or a bare word, apart or joined by ":".
      {"tool PASSWORD PW", "tool PASSWORD ***"},
      {"tool --password:PW", "tool --password:***"},
      {"tool PASSWORD:PW x", "tool PASSWORD:*** x"},
      {"tool password: PW", "tool password: ***"},
      {"mysqladmin -u root password NEWPW", "mysqladmin -u root password ***"},
      {"aws configure set aws_secret_access_key KEY",
       "aws configure set aws_secret_access_key ***"},
      {"rclone config create r s3 secret_access_key PW",
       "rclone config create r s3 secret_access_key ***"},
      {"npm config set //host/:_authToken t0k3n", "npm config set //host/:_authToken ***"},
      {"tool Api-Key K", "tool Api-Key ***"},
      {"tool X_AUTH=K", "tool X_AUTH=***"},
      {"tool --client-credential K", "tool --client-credential ***"},
      {"tool --private-key K", "tool --private-key ***"},
      // The values of such keys in JSON bodies, apart, joined, escaped inside a shell string.
      {"curl -d '{\"password\": \"PW\"}' h", "curl -d '{\"password\": \"***\"}' h"},
      {"curl -d '{\"user\":\"bob\",\"token\":\"PW\",\"n\":1}'",
       "curl -d '{\"user\":\"bob\",\"token\":\"***\",\"n\":1}'"},
      {"curl -d '{\"apiKey\": \"two words\", \"x\": 1}'",
       "curl -d '{\"apiKey\": \"*** ***\", \"x\": 1}'"},
      {"curl -d '{\"auth\":{\"pwd\":12345}}'", "curl -d '{\"auth\":{\"pwd\":***}}'"},
      {"bash -c curl -d {\\\"secret\\\":\\\"PW\\\"} h",
       "bash -c curl -d {\\\"secret\\\":\\\"***\\\"} h"},
      {"curl -d '{\"max_tokens\": 5, \"model\": \"m\"}'",
       "curl -d '{\"max_tokens\": 5, \"model\": \"m\"}'"},
      // ... with blanks around the colon, pretty-printed, keys after a masked value, escaped.
      {"curl -d '{ \"password\" : \"PW\" }' h", "curl -d '{ \"password\" : \"***\" }' h"},
      {"curl -d '{\"token\"\t:\t\"PW\"}'", "curl -d '{\"token\"\t:\t\"***\"}'"},
      {"curl -d '{\n  \"client_id\" : \"app\",\n  \"client_secret\" : \"PW\"\n}'",
       "curl -d '{\n  \"client_id\" : \"app\",\n  \"client_secret\" : \"***\"\n}'"},
      {"curl -d '{ \"password\" : \"PW\", \"token\" : \"T2\", \"n\" : 1 }'",
       "curl -d '{ \"password\" : \"***\", \"token\" : \"***\", \"n\" : 1 }'"},
      {"curl -d '{\"password\": \"PW\",\"api_key\" :\"T2\"}'",
       "curl -d '{\"password\": \"***\",\"api_key\" :\"***\"}'"},
      {"bash -c curl -d {\\\"secret\\\" : \\\"PW\\\"} h",
       "bash -c curl -d {\\\"secret\\\" : \\\"***\\\"} h"},
      // ... and in a Python dict's repr.
      {"tool \"{'api_key': 'PW'}\"", "tool \"{'api_key': '***'}\""},
      {"tool {'user': 'bob', 'password': 'two words'}",
       "tool {'user': 'bob', 'password': '*** ***'}"},
      {"tool {'password' : 'PW'}", "tool {'password' : '***'}"},
      {"bash -c eval 'tool {'\\''api_key'\\'': '\\''two words'\\''}'",
       "bash -c eval 'tool {'\\''api_key'\\'': '\\''*** ***'\\''}'"},
      {"tool {'api_key': f'two words', 'n': 1}", "tool {'api_key': f'*** ***', 'n': 1}"},
      {"headers={'Authorization': f'Bearer x'}", "headers={'Authorization': f'*** ***'}"},
      // ... escaped for a double-quoted shell string, whose own quotes are no JSON quotes.
      {R"(bash -c 'curl -d "{\"token\":\"x\",\"user\":\"bob\"}" h')",
       R"(bash -c 'curl -d "{\"token\":\"***\",\"user\":\"bob\"}" h')"},
      {R"(curl -d "{\"password\": \"a b\"}")", R"(curl -d "{\"password\": \"*** ***\"}")"},
      // ... a value that starts with a blank, and one with an escaped quote inside.
      {R"(curl -d '{"password": " a b"}')", R"(curl -d '{"password": " *** ***"}')"},
      {R"(curl -d {\"password\":\"a\\\"b c\",\"user\":\"bob\"})",
       R"(curl -d {\"password\":\"*** ***\",\"user\":\"bob\"})"},
      {R"(bash -c 'curl -d "{\"password\":\"a\\\"b c\"}"')",
       R"(bash -c 'curl -d "{\"password\":\"*** ***\"}"')"},
      // A quoted secret word that no colon follows still hides the next piece.
      {"tool \"PASSWORD\" PW", "tool \"PASSWORD\" ***"},
      // ... and in form bodies.
      {"curl -d client_id=a&client_secret=PW h", "curl -d client_id=a&client_secret=*** h"},
      // Well-known token shapes wherever they stand.
      {"vault login " + vault, "vault login ***"},
      {"tool --data=x:" + kGitHub, "tool --data=x:***"},
      {"tool '{\"k\":\"" + jwt + "\"}'", "tool '{\"k\":\"***\"}'"},
      {"tool x,glpat-" + std::string(20, 'a') + ",x", "tool x,***,x"},
      {"tool xoxb-1234-5678-abcdefghij", "tool ***"},
      {"tool sk-proj-" + std::string(24, 'Z'), "tool ***"},
      {"tool npm_" + std::string(36, 'b'), "tool ***"},
      {"tool github_pat_" + std::string(30, 'C'), "tool ***"},
      {"tool AKIAIOSFODNN7EXAMPLE", "tool ***"},
      {"tool key=AKIAIOSFODNN7EXAMPLE", "tool key=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ru_Redact(c.in), c.out) << c.in;
}

TEST(Redaction, KeepsLookAlikes) {
  for (const std::string& line : std::vector<std::string>{
           "rsync -a src dst", "ps -u root", "gcc -UNDEBUG -O2", "mkdir -p /tmp/x", "ssh -p2222 h",
           "docker run -p 8080:80 img", "PWD=/home/me make", "tool --pass-through x",
           "git log --pretty=format:%h", "curl -H Accept:text/plain", "cp -pr a b",
           "curl -d 'a=1&b=2' h", "env PATH=/usr/bin:/bin x", "tool --bypass x",
           // Subcommands and words that only look like the names of secrets.
           "gh auth login --web", "gh auth status", "kubectl get secret x -o yaml",
           "git credential fill", "npm token list", "vault token lookup", "pass show mail",
           "git commit --author me", "apt-key list", "echo $PWD x", "pwd", "passwd alice",
           "ssh -p 2222 host", "mysql -p db", "gcloud config set compute/region asia-northeast1",
           "tool --region=asia-northeast1-a", "ls x/" + kGitHub,
           "curl -d '{\"model\": \"m\", \"max_tokens\": 5}'", "tool --tokenizer-threads 4",
           "curl -d '{ \"user\" : \"alice\" }'", "tool {'user': 'alice', 'n': 1}",
           "grep -e '\"token\"' src/", "tool \"token\" x", "echo 'a':'b' 'it'\\''s'",
           "tool --no-auth h",
           // Connection strings with no password, and the working folder after a ";".
           "tool 'Server=db;Uid=bob;Database=app;'", "tool Server=db;Uid=bob;PwdFile=x",
           "bash -c 'cd /x;PWD=/y make'",
           // The program that reads its password from SSHPASS, named with no password.
           "sshpass -e ssh host", "bash -c 'sshpass -e ssh host && echo done'",
           // Programs whose password options have look-alikes: a prompt, a file, a port, a user.
           "ldapsearch -x -W -D cn=admin -b dc=x", "ldapsearch -x -y pwfile -b dc=x",
           "ldappasswd -W -A -S uid=bob", "openssl enc -d -in f.enc -kfile keyfile",
           "openssl req -new -key k.pem", "mongo -u bob --host h",
           "mongo -u bob -p --authenticationDatabase admin", "mosquitto_sub -h h -p 1883 -t t",
           "mosquitto_pub -u bob -t t -m hi",
           // Look-alikes of the forms whose values go whole.
           "tool --user alice --sort-order name", "tool --password-file /path",
           "tool --token-limit 100", "tool tokenizer.json", "tool --patch x --pwd-file f",
           R"(user = "bob")", R"(c = OpenAI(model = "m"))", "os.environ['HOME'] = '/h'",
           "headers={'Accept': f'text/plain'}", R"(bash -c 'curl -d "{\"user\":\"bob\"}" h')",
           R"(git commit -m "don't" --author me)", R"(echo "it's" '{"user": "bob"}')",
           // ... and of the forms that go to their value's end.
           "tool --author x", "tool tokenizer", R"(node -e 'x({user:"bob"})')",
           "x({user: u, limit: 5})", R"(curl -d '{"tokens": 5, "max_tokens": 9}')",
           "let tokens = [1]", "const user = `bob`", "curl -b cookies.txt h",
           "git checkout -b feature", "http --auth-type digest h", R"(ls my\ file)",
           R"(tool --password-file my\ file)"}) {
    EXPECT_EQ(Ru_Redact(line), line);
  }
}
