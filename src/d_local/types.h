// Type descriptions of what crosses to the page: each named type once, built from the same
// member and name tables that drive the JSON writers and readers, so the page's typed bindings
// (web/src/gen/bindings.ts, written by dorv_bindings) can never drift from the JSON form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "d_local/json_tables.h"

namespace dorv_lib::d_local {

enum class tsKind_t : uint8_t { Text, U32, U64, F32, Bool, List, OrNull, Named, Nothing, Result };

// One described type. List, OrNull and Result carry their parameter in `of`; Named carries the
// type's name, which is its identity in the collection.
struct tsType_t {
  tsKind_t kind = tsKind_t::Nothing;
  std::string name;
  std::vector<tsType_t> of;
};

struct tsMember_t {
  std::string name;
  tsType_t type;
};

// A named type: a structure with members in declaration order, or an enumeration whose
// variants are declared capitalised ("Responsive") and travel as their lower-case names.
struct tsNamed_t {
  std::string name;
  std::string module;
  bool camelCase = true;  // the naming-rule attributes for writing and reading
  bool isEnum = false;
  std::vector<tsMember_t> members;
  std::vector<std::string> variants;  // declared names
  std::vector<std::string> strings;   // JSON names, in the same order
};

// Ts_Types: every named type once, keyed by its name.
using tsTypes_t = std::map<std::string, tsNamed_t>;

// ---- describing C++ types ------------------------------------------------------------------

// The result of a command that answers with nothing (null) or with a value or an error text.
struct nothing_t {};
template <class T>
struct orError_t {};

template <class T>
tsType_t Ts_Describe(tsTypes_t& types);

namespace ts_detail {

std::string Capitalised(std::string_view name);
std::string ModuleOf(std::string_view typeName);
bool HasNamingRule(std::string_view typeName);

template <class T>
struct describe;

template <class E>
tsType_t DescribeEnum(tsTypes_t& types) {
  std::string name(enumTable<E>::typeName);
  if (!types.count(name)) {
    tsNamed_t named{name, ModuleOf(name), true, true, {}, {}, {}};
    for (const auto& e : enumTable<E>::names) {
      named.variants.push_back(Capitalised(e.name));
      named.strings.push_back(std::string(e.name));
    }
    types[name] = std::move(named);
  }
  return {tsKind_t::Named, name, {}};
}

template <class R>
tsType_t DescribeRecord(tsTypes_t& types) {
  std::string name(recordTable<R>::name);
  if (!types.count(name)) {
    // Entered before the members are described, so a type is built once whatever refers to it.
    types[name] = tsNamed_t{name, ModuleOf(name), HasNamingRule(name), false, {}, {}, {}};
    std::vector<tsMember_t> members;
    ForEachField<R>([&](const auto& f) {
      using M = typename std::decay_t<decltype(f)>::type;
      members.push_back({std::string(f.name), Ts_Describe<M>(types)});
    });
    types[name].members = std::move(members);
  }
  return {tsKind_t::Named, name, {}};
}

template <class T>
struct describe {
  static tsType_t Of(tsTypes_t& types) {
    if constexpr (std::is_same_v<T, std::string>)
      return {tsKind_t::Text, {}, {}};
    else if constexpr (std::is_same_v<T, bool>)
      return {tsKind_t::Bool, {}, {}};
    else if constexpr (std::is_same_v<T, uint32_t>)
      return {tsKind_t::U32, {}, {}};
    else if constexpr (std::is_same_v<T, uint64_t>)
      return {tsKind_t::U64, {}, {}};
    else if constexpr (std::is_same_v<T, float>)
      return {tsKind_t::F32, {}, {}};
    else if constexpr (std::is_same_v<T, nothing_t>)
      return {tsKind_t::Nothing, {}, {}};
    else if constexpr (isEnum<T>::value)
      return DescribeEnum<T>(types);
    else
      return DescribeRecord<T>(types);
  }
};
template <class T>
struct describe<std::vector<T>> {
  static tsType_t Of(tsTypes_t& types) { return {tsKind_t::List, {}, {Ts_Describe<T>(types)}}; }
};
template <class T>
struct describe<std::optional<T>> {
  static tsType_t Of(tsTypes_t& types) { return {tsKind_t::OrNull, {}, {Ts_Describe<T>(types)}}; }
};
template <class T>
struct describe<orError_t<T>> {
  static tsType_t Of(tsTypes_t& types) { return {tsKind_t::Result, {}, {Ts_Describe<T>(types)}}; }
};

}  // namespace ts_detail

template <class T>
tsType_t Ts_Describe(tsTypes_t& types) {
  return ts_detail::describe<T>::Of(types);
}

// ---- commands and events -------------------------------------------------------------------

struct tsArg_t {
  std::string name;
  tsType_t type;
};

// One page command's signature. `result` is empty for a command that never answers a value of
// its own (the quit command, whose one parameter the shell supplies).
struct tsCommand_t {
  std::string name;
  std::vector<tsArg_t> args;
  std::optional<tsType_t> result;
  bool async = false;
};

struct tsEvent_t {
  std::string name;
  std::string payload;  // the payload type's name
};

// "snapshotEvent_t" -> "snapshot-event-t": each capital becomes "-" and its lower case, each
// underscore "-".
std::string Ts_EventName(std::string_view typeName);
// "closingEvent_t" -> "closingEventT"; "S_SetReserve_f" -> "sSetReserveF".
std::string Ts_EventBinding(std::string_view typeName);
std::string Ts_CommandBinding(std::string_view command);

// The page's typed bindings as TypeScript: the named types, UI_Commands in the order given and
// UI_Events sorted by event name.
std::string Ts_Bindings(const std::vector<tsCommand_t>& commands,
                        const std::vector<tsEvent_t>& events, const tsTypes_t& types);

}  // namespace dorv_lib::d_local
