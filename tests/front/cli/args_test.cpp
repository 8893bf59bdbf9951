// The command line of dorvctl, as pure functions.
#include "front/d_cli/args.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dorv_lib::d_cli {

namespace {

// Checks how dorvctl's argument list is read, in layers that work on the same words independently.
// Cli_Positional strips options and their values to leave the command words, Cli_AsksHelp looks
// for a help word at any position, and Cli_ParseOpts fills the options and reports at most one
// error as text. Cli_ReadFloat is tested last and by itself, with the syntax and range limits that
// the --min rows also run into.
TEST(CliArgs, ValueAfterAnOptionIsNeverACommandWord) {
  struct row_t {
    args_t args;
    std::vector<std::string> words;
  };
  // Words starting with two dashes are dropped, known or not, and --for, --lane and --min also
  // take the next word with them, so "status" after --lane is a lane and not a command. A single
  // dash does not make an option here: "-h", "-x" and "-" remain words.
  const row_t rows[] = {
      {{"--for", "60", "steer", "off"}, {"steer", "off"}},
      {{"steer", "off", "--for", "60"}, {"steer", "off"}},
      {{"--lane", "status", "procs"}, {"procs"}},
      {{"--json"}, {}},
      {{"--whatever", "--all"}, {}},
      {{"-h"}, {"-h"}},
      {{"-x", "status"}, {"-x", "status"}},
      {{"-"}, {"-"}},
      {{"--"}, {}},
      {{"why", "--min", "--for"}, {"why"}},  // "--for" here is --min's value, and an option word
      {{"status", "extra", "words"}, {"status", "extra", "words"}},
  };
  for (const auto& r : rows) EXPECT_EQ(Cli_Positional(r.args), r.words) << r.args.size();
}

TEST(CliArgs, HelpIsAskedForAnywhere) {
  // Only the exact words "--help" and "-h" count, with no prefixes, other case or single-dash long
  // form.
  const std::pair<args_t, bool> rows[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"quit", "--help"}, true},
      {{"steer", "off", "--for", "60", "-h"}, true},
      {{"procs", "--lane", "--help"}, true},  // as an option's value too
      {{"--json", "bench", "--help", "--secs", "x"}, true},
      {{"help"}, false},  // the command word, which only counts first
      {{"status", "--helpful", "-help", "--h", "-H"}, false},
      {{}, false},
  };
  for (const auto& [args, help] : rows) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    EXPECT_EQ(Cli_AsksHelp(args), help) << line;
  }
}

TEST(CliArgs, OptionsAndTheFirstError) {
  struct row_t {
    args_t args;
    std::optional<std::string> error;
  };
  // The error reported does not follow the order typed: with both --min and --for bad, --for is
  // named. --for stops at 32 bits and --secs at 64, each accepting its largest value and refusing
  // the next. A --lane without a value is no error. For --min, too large is an error but too
  // small, 1e-400, is not.
  const row_t rows[] = {
      {{"why", "--for"}, "--for takes a number"},
      {{"missed", "--min", "x", "--for", "y"}, "--for takes a number"},
      {{"missed", "--min", "x"}, "--min takes a number"},
      {{"--for", "+"}, "--for takes a number"},
      {{"--for", "-1"}, "--for takes a number"},
      {{"--for", ""}, "--for takes a number"},
      {{"--for", "4294967296"}, "--for takes a number"},
      {{"--for", "4294967295"}, std::nullopt},
      {{"--for", "+7"}, std::nullopt},
      {{"--secs", "18446744073709551616"}, "--secs takes a number"},
      {{"--secs", "18446744073709551615"}, std::nullopt},
      {{"--threads", "1.5"}, "--threads takes a number"},
      {{"--iters"}, "--iters takes a number"},
      {{"--lane"}, std::nullopt},
      {{"--min", "inf"}, "--min takes a number"},
      {{"--min", "1e99"}, "--min takes a number"},
      {{"--min", "1e400"}, "--min takes a number"},
      {{"--min", "-1e400"}, "--min takes a number"},
      {{"--min", "1" + std::string(400, '0')}, "--min takes a number"},
      {{"--min", "1e-400"}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(Cli_ParseOpts(r.args).error, r.error) << r.args[0];

  // The second --for is ignored completely: its bad value neither replaces the 5 nor raises an
  // error.
  opts_t o = Cli_ParseOpts({"procs", "--lane", "", "--all", "--json", "--for", "5", "--for", "x"});
  EXPECT_EQ(o.lane, "");
  EXPECT_TRUE(o.all);
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.forSecs, 5u);  // only the first occurrence counts
  EXPECT_FALSE(o.error);
  EXPECT_FALSE(Cli_ParseOpts({"procs", "--lane"}).lane);
  EXPECT_EQ(Cli_ParseOpts({"missed"}).min, 3.0f);
  // A value that can't be read leaves the default of 3 in place, so the option holds a usable
  // number even when an error is reported.
  EXPECT_EQ(Cli_ParseOpts({"missed", "--min", "bad"}).min, 3.0f);
}

TEST(CliArgs, FloatSyntax) {
  // The whole text must be a decimal number, so a leading space, hex and "nan" are refused. The
  // range is judged on the final value: 0.001e42 is 1e39 and exceeds the largest float, about
  // 3.4e38, while 0e999 is plain zero. Values too small for a float become 0.
  const std::pair<std::string, std::optional<float>> rows[] = {
      {"2.5", 2.5f},
      {"+3", 3.0f},
      {"-1", -1.0f},
      {".5", 0.5f},
      {"5.", 5.0f},
      {"1e1", 10.0f},
      {"1E-1", 0.1f},
      {"0", 0.0f},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1e-60", 0.0f},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"4e38", std::nullopt},
      {"0.001e42", std::nullopt},
      {"1e99999999999999999999", std::nullopt},
      {"1e38", 1e38f},
      {"1e-400", 0.0f},
      {"-1e-400", 0.0f},
      {"0e999", 0.0f},
      {"-0", 0.0f},
  };
  for (const auto& [text, value] : rows) {
    EXPECT_EQ(Cli_ReadFloat(text), value) << text;
    // EXPECT_EQ treats -0 and 0 as equal, so the sign needs its own check: "-0" and "-1e-400" must
    // give a positive zero.
    if (value && *value == 0.0f) {
      EXPECT_FALSE(std::signbit(*Cli_ReadFloat(text))) << text;
    }
  }
}

}  // namespace
}  // namespace dorv_lib::d_cli
