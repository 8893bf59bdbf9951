/*
 * Asks once a day through curl, while the setting allows it, whether a newer release exists, and
 * keeps the last answer for other threads to copy. The endless loop in `Sys_Updates` calls
 * `Upd_Look`, which runs curl through `Upd_Curl`, has `Upd_Accept` check the text, and puts the
 * outcome in the slot. `Upd_Latest` may read that slot from another thread, so both sides take the
 * same lock. A failed request leaves the slot alone, while an answer that offers nothing
 * acceptable empties it.
 */
#include "install/d_update/update.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "d_local/decimal.h"
#include "d_local/json.h"
#include "d_log/log.h"
#include "install/d_settings/store.h"
#include "machine/d_os/child.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_update {
namespace {

constexpr std::string_view kTarget = "dorv_lib::d_update";
// More than any honest answer; curl is also told to stop at this size.
constexpr std::size_t kAnswerCap = 64 * 1024;

std::mutex slotLock;
std::optional<update_t> slot;

void SetSlot(std::optional<update_t> value) {
  std::lock_guard<std::mutex> hold(slotLock);
  slot = std::move(value);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Unicode white space anywhere in the text (the ASCII blanks, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool HasWhiteSpace(std::string_view s) {
  // Works on UTF-8 bytes: C2 A0 is U+00A0, and E2 80 A8 is U+2028. `at` gives 0 past the end, so a
  // sequence cut short is never read beyond the text.
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
    auto at = [&](std::size_t k) {
      return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return true;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return true;
    if (c == 0xE2 && at(1) == 0x80 &&
        (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
      return true;
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return true;
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return true;
  }
  return false;
}

// Only what a release page's address needs after our pages' prefix: letters, digits, "-", ".",
// "_", "~" and "/", with no "." or ".." part that would lead out of them. Control characters,
// blanks, "%" escapes, a query or a fragment are refused.
bool IsPagePath(std::string_view rest) {
  for (char c : rest) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (!plain) return false;
  }
  // The added slashes let one search find a dot part at the start, middle or end: ".." becomes
  // "/../" and is refused, while "v1..2" becomes "/v1..2/" and passes.
  const std::string slashed = "/" + std::string(rest) + "/";
  return slashed.find("/./") == std::string::npos && slashed.find("/../") == std::string::npos;
}

}  // namespace

curlResult_t Upd_Curl(const std::vector<std::string>& args, const std::optional<std::string>& body,
                      std::chrono::milliseconds deadline) {
  // "-q" must come first: it keeps ~/.curlrc from changing the request.
  std::vector<std::string> words = {"-q", "--max-time", "20"};
  words.insert(words.end(), args.begin(), args.end());
  words.insert(words.begin(), "curl");
  const d_os::runOpts_t opts{.input = body, .deadline = deadline, .cap = kAnswerCap};
  auto ran = d_os::Os_Run(words, opts);
  if (!ran) return {false, "Couldn't run curl: " + ran.error};
  // Checked before the output, so what a killed curl had written by then doesn't pass for an
  // answer.
  if (ran->timedOut)
    return {false, "curl: no answer in " + std::to_string(deadline.count()) + " ms"};
  if (!ran->out.empty()) return {true, std::move(ran->out)};
  return {false, std::string(TrimAscii(d_os::Os_Lossy(ran->err)))};
}

std::optional<version_t> Upd_ParseVersion(std::string_view text) {
  text = TrimAscii(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  version_t version{};
  for (int part = 0; part < 3; ++part) {
    std::size_t dot = text.find('.');
    if ((part < 2) == (dot == std::string_view::npos)) return std::nullopt;  // not three parts
    auto value = d_local::Dec_ReadU32(text.substr(0, dot));
    if (!value) return std::nullopt;
    version[part] = *value;
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
  }
  return version;
}

std::optional<update_t> Upd_Accept(std::string_view answer, std::string_view running) {
  auto parsed = d_local::Json_ParseUpdate(answer);
  if (!parsed) return std::nullopt;
  update_t* release = &*parsed;
  // The prefix test has to come first: `substr` throws when its start lies past the end of a
  // shorter address.
  if (!release->url.starts_with(kUpdatePages) || HasWhiteSpace(release->url) ||
      !IsPagePath(std::string_view(release->url).substr(kUpdatePages.size()))) {
    return std::nullopt;
  }
  auto offered = Upd_ParseVersion(release->version);
  auto current = Upd_ParseVersion(running);
  // Parts compare as numbers from the left, so 0.1.10 is newer than 0.1.2; an equal version offers
  // nothing.
  if (!offered || !current || !(*offered > *current)) return std::nullopt;
  return *release;
}

void Upd_Look() {
  // With -f an HTTP error status gives no body, so it ends as an error text and not as an answer;
  // "=https" allows no other protocol.
  curlResult_t got = Upd_Curl({"-sSf", "--proto", "=https", "--max-redirs", "0", "--max-filesize",
                               std::to_string(kAnswerCap), std::string(kUpdateAddress)},
                              std::nullopt);
  if (!got.ok) {
    d_log::Log_Info(kTarget, "Upd_Look: no answer: " + got.text);
    return;
  }
  auto release = Upd_Accept(got.text);
  if (release) d_log::Log_Info(kTarget, "Upd_Look: Dorv " + release->version + " is out");
  SetSlot(std::move(release));
}

std::optional<update_t> Upd_Latest() {
  std::lock_guard<std::mutex> hold(slotLock);
  return slot;
}

void Sys_Updates() {
  std::this_thread::sleep_for(std::chrono::seconds(120));
  for (;;) {
    // The setting is read anew each round, so switching it on can take up to a day to have an
    // effect.
    if (d_settings::S_Get().updates) Upd_Look();
    std::this_thread::sleep_for(std::chrono::seconds(86400));
  }
}

}  // namespace dorv_lib::d_update
