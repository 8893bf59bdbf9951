// Opening a page or file in the desktop's default program.
#include "machine/d_os/child.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_os {

d_local::done_t Os_Open(std::string_view target) {
  // A target that begins with "-" would be read as an option by the opener.
  if (target.empty() || target.front() == '-')
    return d_local::done_t::Fail("Refusing to open \"" + std::string(target) + "\"");
  return Os_Spawn({"xdg-open", std::string(target)});
}

}  // namespace dorv_lib::d_os
