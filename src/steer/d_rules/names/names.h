// Process names, words and display texts: pure functions on text that turn what the machine
// layer reads about a process into the names and words the rules match, and into the redacted
// command lines and titles that the page, the API, dorvctl and the log show.
//
// Input texts are raw bytes from other processes. Every function here accepts any bytes
// (invalid UTF-8, control characters, very long lines) and stays linear in its input. Texts that
// these functions produce for matching are valid UTF-8 (an invalid sequence becomes U+FFFD);
// display texts also have their control characters replaced.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "d_local/records.h"
#include "steer/d_rules/proc.h"

namespace dorv_lib::d_rules {

// Program names for which Ru_IsWrapper is true: interpreters, shells and build drivers.
inline constexpr std::array<std::string_view, 29> Ru_Wrappers = {
    "py",     "sh",     "nu",      "go",      "uv",        "bun",   "zsh",   "cmd",
    "npm",    "mvn",    "node",    "deno",    "java",      "ruby",  "perl",  "bash",
    "dash",   "fish",   "pwsh",    "pnpm",    "yarn",      "javaw", "cargo", "python",
    "dotnet", "gradle", "python3", "pythonw", "powershell"};

// Programs whose first plain argument names the work (go test, cargo build, npm run).
inline constexpr std::array<std::string_view, 11> Ru_Drivers = {
    "go", "uv", "npm", "bun", "mvn", "pnpm", "yarn", "deno", "cargo", "dotnet", "gradle"};

// Programs whose script names the work (node server.js, python3 -m pytest).
inline constexpr std::array<std::string_view, 9> Ru_ScriptHosts = {
    "node", "python", "python3", "pythonw", "py", "java", "javaw", "ruby", "perl"};

// Parts of option and variable names that say the value is a secret.
inline constexpr std::array<std::string_view, 18> Ru_SecretWords = {
    "token",         "secret",      "passw",      "apikey",     "api-key",     "api_key",
    "authorization", "authtoken",   "auth-token", "auth_token", "credential",  "cookie",
    "private-key",   "private_key", "access-key", "access_key", "session-key", "client-key"};

// A piece that is exactly one of these (ASCII lower case) makes the next piece secret.
inline constexpr std::array<std::string_view, 5> Ru_ValueLeads = {
    "bearer", "cookie:", "x-api-key:", "authorization:", "proxy-authorization:"};

// Authentication schemes kept in clear after a lead; the piece after them is the secret.
inline constexpr std::array<std::string_view, 4> Ru_SchemeWords = {"basic", "token", "bearer",
                                                                   "digest"};

// Well-known beginnings of access tokens, in ASCII lower case.
// clang-format off
inline constexpr std::array<std::string_view, 41> Ru_TokenLeads = {
    "sk-",                                      // model provider API keys
    "ghp_", "gho_", "ghu_", "ghs_", "ghr_",     // code host: personal, OAuth, user, server, refresh
    "github_pat_",                              // code host: fine-grained personal tokens
    "glpat-", "gldt-", "glrt-",                 // another code host: personal, deploy, runner
    "xoxb-", "xoxp-", "xoxa-", "xoxs-",         // chat service: bot, user, app, legacy
    "xoxr-", "xoxe.", "xoxe-", "xapp-",         // ... refresh, rotating, app-level
    "npm_",                                     // JavaScript package registry
    "pypi-",                                    // Python package index
    "hf_",                                      // model-hosting hub
    "akia", "asia",                             // cloud access-key ids: long-term, temporary
    "aiza", "ya29.",                            // another cloud: API key, OAuth access token
    "eyj",                                      // base64 of a JSON web token's header
    "hvs.", "hvb.", "hvr.",                     // secrets vault: service, batch, recovery tokens
    "sk_live_", "sk_test_", "rk_live_",         // payments: secret and restricted keys
    "rk_test_", "whsec_",                       // ... and webhook signing secrets
    "dop_v1_", "doo_v1_", "dor_v1_",            // cloud host: personal, OAuth, refresh tokens
    "shpat_", "shpca_", "shppa_", "shpss_",     // shop platform: app access tokens, secrets
};
// clang-format on

// Shells whose -c command names the work.
inline constexpr std::array<std::string_view, 9> Ru_Shells = {
    "sh", "nu", "zsh", "cmd", "bash", "dash", "fish", "pwsh", "powershell"};

// Interpreters whose script names a title.
inline constexpr std::array<std::string_view, 11> Ru_TitleHosts = {
    "node", "bun", "deno", "python", "python3", "pythonw", "py", "java", "javaw", "ruby", "perl"};

// Parts of a shell command that only prepare the shell.
inline constexpr std::array<std::string_view, 9> Ru_SetupLeads = {
    "cd ", "export ", "set ", "shopt ", "source ", ". ", "pushd ", "{ ", "unset "};

// Whether `text` is one of `list` (whole, exact comparison).
template <size_t N>
bool Ru_InList(const std::array<std::string_view, N>& list, std::string_view text) {
  for (std::string_view entry : list) {
    if (entry == text) return true;
  }
  return false;
}

// Full Unicode lower case (root locale). Invalid UTF-8 sequences become U+FFFD.
std::string Ru_Lower(std::string_view text);

// The key under which a program name is compared: lower case, without a trailing ".exe".
std::string Ru_ExeKey(std::string_view text);

// The cleaned `exe` patterns of a rule being saved: trimmed, keyed, non-empty, at most `limit`.
std::vector<std::string> Ru_CleanExes(std::span<const std::string> exes, size_t limit);

// Whether a (lower-case) program name is in Ru_Wrappers.
bool Ru_IsWrapper(std::string_view name);

// Splits a command line typed as one text into arguments: white space outside double quotes
// separates them, double quotes group, backslashes escape a double quote. Never for what the
// kernel gives as a vector already.
std::vector<std::string> Ru_CleanArgs(std::string_view line);

// The words of a process that rule words are matched against: each argument lowered (with
// backslashes as slashes), its part before "=", its part before ":", its last path component
// and that component's stem, and the package after "node_modules"; unique, never empty.
std::vector<std::string> Ru_NameProc(std::span<const std::string> args);

// The script an interpreter command line runs: its position in `args` and its name.
std::optional<std::pair<size_t, std::string>> Ru_PackageScript(std::span<const std::string> args);

// Whether the argument at `pos` is code given inline (after -c, -e or --eval): it is never a
// title or a word of a rule, as it may hold anything, secrets included.
bool Ru_IsInlineCode(std::span<const std::string> args, size_t pos);

// The user rule that pins the work headed by `proc` to `lane` (the page's "Always").
d_local::rule_t Ru_RuleFromWork(const proc_t& proc, std::string_view name, d_local::kind_t kind,
                                d_local::lane_t lane);

// Whether an option or variable name looks like it names a secret.
bool Ru_IsSecretName(std::string_view name);

// `text` with secrets replaced by "***"; the blank-separated pieces keep their number and order.
std::string Ru_Redact(std::string_view text);

// Each argument redacted in the context of those before it, with the argument boundaries kept:
// an argument is one value, unless it is code given inline (after -c or -e), so a "--token"
// argument masks all of the argument after it.
std::vector<std::string> Ru_RedactArgs(std::span<const std::string> args);

// At most n characters (Unicode scalar values): longer texts keep n-1 and end in "…".
std::string Ru_Truncate(std::string_view text, size_t n);

// A program name as it may be shown: control characters replaced, marks that reorder or hide
// text written out as "\uXXXX".
std::string Ru_ShowName(std::string_view name);

// The display command line of a process: each argument redacted, an argument that holds a blank,
// a quote or a backslash (or none at all) written in single quotes as a shell would take it,
// then cut to 400 characters.
std::string Ru_ShowCommand(std::span<const std::string> args, std::string_view name);

// An argument shortened for a title: a long path becomes its last component.
std::string Ru_ArgBase(std::string_view arg);

// The short title of a process (at most 64 characters), looking through shells and interpreters
// to the command or script that matters. Redacted.
std::string Ru_UnwrapShell(const proc_t& proc);

}  // namespace dorv_lib::d_rules
