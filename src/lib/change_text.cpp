/*
 * Writes a change as the one-line text that `Sys_Change` puts in its warnings.
 */
#include <string>

#include "lib/change.h"

namespace dorv_lib {

std::string Sys_ChangeText(const change_t& change) {
  auto flag = [](bool on) { return on ? std::string("true") : std::string("false"); };
  if (auto* s = std::get_if<changeSteering_t>(&change)) {
    std::string lease = s->lease ? "Some(" + std::to_string(*s->lease) + ")" : "None";
    return "Steering { on: " + flag(s->on) + ", lease: " + lease + " }";
  }
  if (auto* r = std::get_if<changeReserve_t>(&change))
    return "Reserve(" + std::to_string(r->n) + ")";
  if (auto* f = std::get_if<changeFocus_t>(&change)) return "Focus(" + flag(f->on) + ")";
  // Whatever is none of the three kinds above ends here, so a new kind needs its own branch before
  // this line.
  return "Quit";
}

}  // namespace dorv_lib
