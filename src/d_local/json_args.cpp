// The page commands' named arguments, read from the call's argument tree.
#include "d_local/args.h"

namespace dorv_lib::d_local {

result_t<const jsonValue_t*> Json_ArgLookup(std::string_view command, std::string_view name,
                                            const jsonValue_t& args) {
  // Find gives nullptr both for a missing member and for args that is no object, so both end in
  // the same failure. The pointer leads into args, which must outlive the result.
  if (const jsonValue_t* v = args.Find(name)) return result_t<const jsonValue_t*>::Ok(v);
  return result_t<const jsonValue_t*>::Fail("command " + std::string(command) +
                                            " missing required key " + std::string(name));
}

// These readers return the bare failure; a caller that wants the command and argument named passes
// it through Json_ArgReject.
result_t<std::string> Json_ArgText(const jsonValue_t& v) { return Json_Take<std::string>(v); }
result_t<bool> Json_ArgBool(const jsonValue_t& v) { return Json_Take<bool>(v); }
result_t<uint32_t> Json_ArgU32(const jsonValue_t& v) { return Json_Take<uint32_t>(v); }
result_t<sensitivity_t> Json_ArgSensitivity(const jsonValue_t& v) {
  return Json_Take<sensitivity_t>(v);
}
result_t<appearance_t> Json_ArgAppearance(const jsonValue_t& v) {
  return Json_Take<appearance_t>(v);
}
result_t<lane_t> Json_ArgLane(const jsonValue_t& v) { return Json_Take<lane_t>(v); }
result_t<rule_t> Json_ArgRule(const jsonValue_t& v) { return Json_Take<rule_t>(v); }

// Here name comes before command, the reverse of Json_ArgLookup and Json_Arg. All three parameters
// have one type, so the compiler won't notice a swap.
std::string Json_ArgReject(std::string_view name, std::string_view command,
                           std::string_view failure) {
  std::string s = "invalid args `";
  s += name;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += failure;
  return s;
}

template <class T>
result_t<T> Json_Arg(std::string_view command, std::string_view name, const jsonValue_t& args) {
  auto found = Json_ArgLookup(command, name, args);
  // The lookup failure is wrapped too: a missing "n" of command "reserve" gives "invalid args `n`
  // for command `reserve`: command reserve missing required key n".
  if (!found) return result_t<T>::Fail(Json_ArgReject(name, command, found.error));
  // The first star opens the result, the second follows the pointer into args.
  auto read = Json_Take<T>(**found);
  if (!read) return result_t<T>::Fail(Json_ArgReject(name, command, read.error));
  return read;
}

// The template's body is visible only in this file, so a further argument type needs its own line
// here or its callers won't link.
template result_t<std::string> Json_Arg<std::string>(std::string_view, std::string_view,
                                                     const jsonValue_t&);
template result_t<bool> Json_Arg<bool>(std::string_view, std::string_view, const jsonValue_t&);
template result_t<uint32_t> Json_Arg<uint32_t>(std::string_view, std::string_view,
                                               const jsonValue_t&);
template result_t<sensitivity_t> Json_Arg<sensitivity_t>(std::string_view, std::string_view,
                                                         const jsonValue_t&);
template result_t<appearance_t> Json_Arg<appearance_t>(std::string_view, std::string_view,
                                                       const jsonValue_t&);
template result_t<lane_t> Json_Arg<lane_t>(std::string_view, std::string_view, const jsonValue_t&);
template result_t<rule_t> Json_Arg<rule_t>(std::string_view, std::string_view, const jsonValue_t&);

}  // namespace dorv_lib::d_local
