#include "install/d_path/path.h"

#include <filesystem>
#include <vector>

#include "d_local/bundle.h"
#include "d_local/utf8.h"
#include "machine/d_os/child.h"
#include "machine/d_os/files.h"
#include "machine/d_os/links.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_path {
namespace {

using d_local::result_t;

// pkexec's answer when the person dismissed the password prompt.
constexpr int kPromptDismissed = 126;
// Our privileged step's answer when what sits at the link path is no longer what was checked.
constexpr int kForeignAppeared = 3;
// What is kept of what the prompt says on standard error: a line or two, as a rule.
constexpr std::size_t kPromptErrCap = 64 * 1024;

// The privileged steps: fixed texts, the paths come as positional arguments. Each first checks
// again that the link path holds what was checked before the password prompt ($4 or $2: the
// link's text, or empty for nothing there), so something put there while the prompt was open is
// never touched; "ln -s" without "-f" never replaces what appears after that. The "." after
// readlink's output keeps a text's own trailing line breaks from being dropped.
constexpr const char* kMakeScript =
    "if [ -n \"$4\" ]; then "
    "t=$(readlink -- \"$3\"; echo .) && [ -L \"$3\" ] && [ \"${t%?.}\" = \"$4\" ] || exit 3; "
    "elif [ -e \"$3\" ] || [ -L \"$3\" ]; then exit 3; fi; "
    "mkdir -p -- \"$1\" && rm -f -- \"$3\" && ln -s -- \"$2\" \"$3\"";
constexpr const char* kRemoveScript =
    "if [ ! -e \"$1\" ] && [ ! -L \"$1\" ]; then exit 0; fi; "
    "t=$(readlink -- \"$1\"; echo .) && [ -L \"$1\" ] && [ \"${t%?.}\" = \"$2\" ] || exit 3; "
    "rm -f -- \"$1\"";

std::string Folder(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Another copy of Dorv in `folder` (resolved): a dorv and a dorvctl that are programs of root's
// or of the user dorv runs as in a folder of theirs, none of which anyone else may change, and a
// dorvctl that is Dorv's own build (it holds Dorv's identifier). A folder that merely holds a
// program named dorv is someone else's.
bool IsDorvCopy(const std::string& folder) {
  const auto dir = d_os::Os_FileFacts(folder, true);
  if (!dir || !d_os::Os_OnlyOursMayChange(*dir)) return false;
  for (const char* name : {"/dorv", "/dorvctl"}) {
    const auto f = d_os::Os_FileFacts(folder + name, true);
    if (!f || !f->program || !d_os::Os_OnlyOursMayChange(*f)) return false;
  }
  const auto bytes = d_os::Os_ReadFile(folder + "/dorvctl");
  return bytes && bytes->find(d_local::kBundleId) != std::string::npos;
}

std::string Foreign(const std::string& link) {
  return link + " is already there and isn't Dorv's: it was left as it is";
}

result_t<bool> Points(const std::string& link, const std::string& target) {
  return result_t<bool>::Ok(Path_Points(link, target));
}

// The system's text of why a program could not start, without the runner's error number.
std::string_view SystemText(std::string_view error) {
  const std::size_t number = error.rfind(" (os error ");
  return number == std::string_view::npos ? error : error.substr(0, number);
}

// What the link path held when it was checked: a link's text, or empty for nothing there.
result_t<bool> AsAdmin(bool on, const std::string& link, const std::string& target,
                       const std::string& checked) {
  // The prompt's own output goes where dorv's goes; what it says on standard error is the reason.
  d_os::runOpts_t opts;
  opts.out = d_os::stream_t::INHERIT;
  opts.cap = kPromptErrCap;
  auto run = d_os::Os_Run(Path_AdminArgs(on, link, target, checked), opts);
  if (!run) return result_t<bool>::Fail(Path_PkexecError(SystemText(run.error)));
  if (run->status == 0) return Points(link, target);
  if (run->status == kPromptDismissed) {
    return result_t<bool>::Fail("Cancelled at the password prompt: nothing changed");
  }
  if (run->status == kForeignAppeared) return result_t<bool>::Fail(Foreign(link));
  std::string why(d_local::Utf8_Trim(d_local::Utf8_Lossy(run->err)));
  if (why.empty()) why = "pkexec ended with status " + std::to_string(run->status);
  return result_t<bool>::Fail("The system refused: " + why);
}

}  // namespace

result_t<std::string> Path_Target() {
  auto exe = d_os::Os_ExePath();
  if (!exe) return exe;
  return result_t<std::string>::Ok(Folder(*exe) + "/dorvctl");
}

bool Path_Points(const std::string& link, const std::string& target) {
  auto text = d_os::Os_ReadLink(link);
  if (!text) return false;
  if (*text == target) return true;
  bool sameRoot =
      !text->empty() && !target.empty() && (text->front() == '/') == (target.front() == '/');
  return sameRoot && Components(*text) == Components(target);
}

bool Path_IsOwnText(const std::string& text, const std::string& link, const std::string& target) {
  // Judged where the text really leads: a relative text from the link's own folder, and every
  // folder on the way resolved by the file system, as the kernel follows it (a folder that is a
  // link makes a following ".." leave where the text seems to go).
  namespace fs = std::filesystem;
  const fs::path named = text.starts_with('/') ? fs::path(text) : fs::path(Folder(link)) / text;
  if (named.filename() != "dorvctl") return false;
  const auto folder = d_os::Os_ResolveFolder(named.parent_path().string());
  if (!folder) return false;
  // The dorvctl beside this Dorv, even while it is missing, or one of another copy of Dorv.
  const auto own = d_os::Os_ResolveFolder(Folder(target));
  return (own && *folder == *own) || IsDorvCopy(*folder);
}

std::vector<std::string> Path_AdminArgs(bool on, const std::string& link, const std::string& target,
                                        const std::string& checked) {
  std::vector<std::string> argv = {"pkexec", "/bin/sh", "-c", on ? kMakeScript : kRemoveScript,
                                   "sh"};
  if (on) {
    argv.insert(argv.end(), {Folder(link), target, link, checked});
  } else {
    argv.insert(argv.end(), {link, checked});
  }
  return argv;
}

bool Path_Get() {
  auto target = Path_Target();
  return target && Path_Points(std::string(kLinkPath), *target);
}

result_t<bool> Path_Set(bool on) {
  auto target = Path_Target();
  if (!target) return result_t<bool>::Fail(target.error);
  return Path_SetAt(on, std::string(kLinkPath), *target);
}

result_t<bool> Path_SetAt(bool on, const std::string& link, const std::string& target) {
  const auto program = d_os::Os_FileFacts(target, true);
  if (on && (!program || !program->regular)) {
    return result_t<bool>::Fail("There is no dorvctl next to Dorv (" + target + ")");
  }
  if (const auto there = d_os::Os_FileFacts(link, false)) {
    auto text = there->link ? d_os::Os_ReadLink(link) : result_t<std::string>::Fail("not a link");
    if (!text || text->empty() || !Path_IsOwnText(*text, link, target)) {
      return result_t<bool>::Fail(Foreign(link));
    }
    if (const d_os::linkDone_t removed = d_os::Os_RemoveLink(link); !removed) {
      if (removed.forAdmin) return AsAdmin(on, link, target, *text);
      return result_t<bool>::Fail(link + ": " + removed.error);
    }
  }
  if (on) {
    if (const d_os::linkDone_t made = d_os::Os_MakeLink(target, link); !made) {
      if (made.forAdmin) return AsAdmin(on, link, target, "");
      return result_t<bool>::Fail(link + ": " + made.error);
    }
  }
  return Points(link, target);
}

std::string Path_PkexecError(std::string_view error) { return "pkexec: " + std::string(error); }

}  // namespace dorv_lib::d_path
