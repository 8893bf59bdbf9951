/*
 * Gives enumeration values and priorities their text. The JSON names come from a search of the
 * type's name table, so reader and writer share one spelling, while the log and priority names are
 * fixed here in switches. Numbers outside the known values still get an answer, either an empty
 * view or an "unknown" word.
 */
#include "d_local/enums.h"

#include "d_local/json_tables.h"

namespace dorv_lib::d_local {

namespace {
template <class E>
std::string_view NameOf(E v) {
  for (const auto& e : enumTable<E>::names)
    if (e.value == v) return e.name;
  return {};
}
}  // namespace

std::string_view Json_EnumName(lane_t v) { return NameOf(v); }
std::string_view Json_EnumName(kind_t v) { return NameOf(v); }
std::string_view Json_EnumName(step_t v) { return NameOf(v); }
std::string_view Json_EnumName(pressure_t v) { return NameOf(v); }
std::string_view Json_EnumName(sensitivity_t v) { return NameOf(v); }
std::string_view Json_EnumName(appearance_t v) { return NameOf(v); }
std::string_view Json_EnumName(family_t v) { return NameOf(v); }
std::string_view Json_EnumName(held_t v) { return NameOf(v); }
std::string_view Json_EnumName(bandLever_t v) { return NameOf(v); }

std::string_view Step_LogName(step_t v) {
  switch (v) {
    case step_t::Normal:
      return "Normal";
    case step_t::Lowered:
      return "Lowered";
    case step_t::Quiet:
      return "Quiet";
    case step_t::Fenced:
      return "Fenced";
  }
  // Reached only by a number cast into step_t. With no default label, a compiler can still warn
  // when a new step lacks its case.
  return "Unknown";
}

const char* Levers_PriorityName(uint32_t priority) {
  switch (priority) {
    case PRIORITY_IDLE:
      return "idle";
    case PRIORITY_BELOW_NORMAL:
      return "below normal";
    case PRIORITY_NORMAL:
      return "normal";
    case PRIORITY_ABOVE_NORMAL:
      return "above normal";
    case PRIORITY_HIGH:
      return "high";
    case PRIORITY_REALTIME:
      return "realtime";
  }
  // The class constants are matched first, so only the remaining numbers are tested as nice
  // values.
  if (Levers_IsNice(priority))
    return Levers_IsNiceNotNegative(priority) ? "below normal" : "above normal";
  return "unknown";
}

}  // namespace dorv_lib::d_local
