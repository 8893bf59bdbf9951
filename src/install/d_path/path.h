// The command-line link: /usr/local/bin/dorvctl, a symbolic link to the dorvctl beside the
// running dorv. It is never allowed to replace something that is not Dorv's own; where the
// folder is not writable the change goes through the administrator prompt (pkexec) with the
// paths as arguments, never spliced into a command text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "d_local/result.h"

namespace dorv_lib::d_path {

inline constexpr std::string_view kLinkPath = "/usr/local/bin/dorvctl";

// The dorvctl beside the running executable, or the system's error text.
d_local::result_t<std::string> Path_Target();

// Whether `link` is a symbolic link whose text is `target`, byte for byte or component by
// component (doubled and trailing separators don't matter).
bool Path_Points(const std::string& link, const std::string& target);

// Whether the text of the symbolic link at `link` makes it Dorv's own: followed as the kernel
// follows it (from the link's folder when relative, every folder on the way resolved through the
// file system), it names the dorvctl at `target` (also while that is missing) or the dorvctl of
// another copy of Dorv: a Dorv build beside a dorv, both root's or the user's, that no one else
// may change. Anything else, a link that names nothing included, is someone else's.
bool Path_IsOwnText(const std::string& text, const std::string& link, const std::string& target);

// The administrator step as an argument list (pkexec first): `checked` is what the link path
// held when it was checked (a link's text, or empty for nothing there); the step checks again
// right before it acts and ends with status 3, changing nothing, when that no longer holds.
std::vector<std::string> Path_AdminArgs(bool on, const std::string& link, const std::string& target,
                                        const std::string& checked);

// Whether the link is in place; false when the target can't be found.
bool Path_Get();

// Makes (on) or removes (off) the link; whether it now points at the target, or the text the
// page shows. May wait for the administrator prompt: never call it on the main thread.
d_local::result_t<bool> Path_Set(bool on);

// The same for any link path and target (tests use a temporary folder).
d_local::result_t<bool> Path_SetAt(bool on, const std::string& link, const std::string& target);

// "pkexec: {}".
std::string Path_PkexecError(std::string_view error);

}  // namespace dorv_lib::d_path
