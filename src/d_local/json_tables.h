// The one member table per record and the one name table per enumeration. The compact and
// pretty writers, the tree builders and both readers are all driven by these tables, so a
// member's name, order and type are written down once.
#pragma once

#include <array>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "d_local/enums.h"
#include "d_local/records.h"

namespace dorv_lib::d_local {

// ---- enumerations ---------------------------------------------------------------------------

template <class E>
struct enumEntry_t {
  E value;
  std::string_view name;
};

// Declared without a body on purpose of lookup: a type that has no specialisation below leaves an
// incomplete table, and isEnum turns that into false. Giving this template a body with names would
// make every type count as an enumeration.
template <class E>
struct enumTable;  // typeName, and names: the values in declaration order with their JSON names

// The array length is written out by hand. An entry too many does not compile, but a length larger
// than the list leaves trailing entries with an empty name and the value zero, so change both
// together. The double braces are for std::array and the plain array inside it.
template <>
struct enumTable<lane_t> {
  static constexpr std::string_view typeName = "lane_t";
  static constexpr std::array<enumEntry_t<lane_t>, 4> names{{
      {lane_t::Responsive, "responsive"},
      {lane_t::Flexible, "flexible"},
      {lane_t::Background, "background"},
      {lane_t::Untouched, "untouched"},
  }};
};
// Each text name is the enumerator in lower case, but it is a literal of its own, so renaming an
// enumerator need not change the text form.
template <>
struct enumTable<kind_t> {
  static constexpr std::string_view typeName = "kind_t";
  static constexpr std::array<enumEntry_t<kind_t>, 9> names{{
      {kind_t::Agent, "agent"},
      {kind_t::Test, "test"},
      {kind_t::Build, "build"},
      {kind_t::Server, "server"},
      {kind_t::Cluster, "cluster"},
      {kind_t::Script, "script"},
      {kind_t::App, "app"},
      {kind_t::System, "system"},
      {kind_t::Other, "other"},
  }};
};
template <>
struct enumTable<step_t> {
  static constexpr std::string_view typeName = "step_t";
  static constexpr std::array<enumEntry_t<step_t>, 4> names{{
      {step_t::Normal, "normal"},
      {step_t::Lowered, "lowered"},
      {step_t::Quiet, "quiet"},
      {step_t::Fenced, "fenced"},
  }};
};
template <>
struct enumTable<pressure_t> {
  static constexpr std::string_view typeName = "pressure_t";
  static constexpr std::array<enumEntry_t<pressure_t>, 3> names{{
      {pressure_t::Calm, "calm"},
      {pressure_t::Busy, "busy"},
      {pressure_t::Strained, "strained"},
  }};
};
template <>
struct enumTable<sensitivity_t> {
  static constexpr std::string_view typeName = "sensitivity_t";
  static constexpr std::array<enumEntry_t<sensitivity_t>, 3> names{{
      {sensitivity_t::Gentle, "gentle"},
      {sensitivity_t::Balanced, "balanced"},
      {sensitivity_t::Firm, "firm"},
  }};
};
template <>
struct enumTable<appearance_t> {
  static constexpr std::string_view typeName = "appearance_t";
  static constexpr std::array<enumEntry_t<appearance_t>, 3> names{{
      {appearance_t::System, "system"},
      {appearance_t::Light, "light"},
      {appearance_t::Dark, "dark"},
  }};
};
template <>
struct enumTable<family_t> {
  static constexpr std::string_view typeName = "family_t";
  static constexpr std::array<enumEntry_t<family_t>, 10> names{{
      {family_t::Agents, "agents"},
      {family_t::Go, "go"},
      {family_t::Rust, "rust"},
      {family_t::Node, "node"},
      {family_t::Native, "native"},
      {family_t::Python, "python"},
      {family_t::Dotnet, "dotnet"},
      {family_t::Servers, "servers"},
      {family_t::More, "more"},
      {family_t::Yours, "yours"},
  }};
};
// Names have to be distinct just within one table. "system" also stands in the tables of kind_t
// and appearance_t, so a name can be looked up only once its type is known.
template <>
struct enumTable<held_t> {
  static constexpr std::string_view typeName = "held_t";
  static constexpr std::array<enumEntry_t<held_t>, 11> names{{
      {held_t::System, "system"},
      {held_t::Paused, "paused"},
      {held_t::Spared, "spared"},
      {held_t::Foreground, "foreground"},
      {held_t::Light, "light"},
      {held_t::Raised, "raised"},
      {held_t::Changed, "changed"},
      {held_t::Refused, "refused"},
      {held_t::Gone, "gone"},
      {held_t::Starved, "starved"},
      {held_t::Focused, "focused"},
  }};
};
template <>
struct enumTable<bandLever_t> {
  static constexpr std::string_view typeName = "bandLever_t";
  static constexpr std::array<enumEntry_t<bandLever_t>, 2> names{{
      {bandLever_t::Group, "group"},
      {bandLever_t::Thread, "thread"},
  }};
};

template <class T, class = void>
struct isEnum : std::false_type {};
// Chosen when enumTable<T>::names is well formed; otherwise substitution fails quietly and the
// false case above stays. A specialisation must come before the first use of isEnum<T>, because
// the answer for a type is fixed at that point.
template <class T>
struct isEnum<T, std::void_t<decltype(enumTable<T>::names)>> : std::true_type {};

// ---- records --------------------------------------------------------------------------------

template <class R, class M>
struct field_t {
  using record = R;
  using type = M;
  // A view of a string literal in the tables below, so the characters outlive any use and need no
  // owner.
  std::string_view name;
  // Applied to an object as r.*ptr, which lets one generic callback read or fill members of
  // different types.
  M R::*ptr;
  // Left out of the text while absent, and may be missing from an array form: a member added
  // to a stored record after files were written without it.
  bool omitAbsent = false;
};

// Deduces the record and the member type from the pointer, so a table entry follows when a
// member's type changes. omitAbsent keeps its default, false, which makes the member a required
// one.
template <class R, class M>
constexpr field_t<R, M> Fd(std::string_view name, M R::*ptr) {
  return {name, ptr};
}

// As Fd, but marks the member as a later addition, which RequiredCount then leaves out unless a
// required member follows it.
template <class R, class M>
constexpr field_t<R, M> FdLater(std::string_view name, M R::*ptr) {
  return {name, ptr, true};
}

// The number of leading members an array form must hold: the members up to the last one that
// is not a later addition.
template <class R>
constexpr size_t RequiredCount();

// Works like the primary enumTable: the missing body is what lets isRecord tell a record from
// other types.
template <class R>
struct recordTable;  // name: the type's name; fields: the members in declaration order

// The alias R keeps the entries short and alike in every table that has members. The text name
// repeats the member's name by hand and the compiler does not compare the two, so check both when
// adding an entry. Position matters as well: "at" is index 0 and "pressure" index 4 for WithField,
// and ForEachField visits them in that order.
template <>
struct recordTable<point_t> {
  using R = point_t;
  static constexpr std::string_view name = "point_t";
  static constexpr auto fields =
      std::make_tuple(Fd("at", &R::at), Fd("cpu", &R::cpu), Fd("latency", &R::latency),
                      Fd("front", &R::front), Fd("pressure", &R::pressure));
};
template <>
struct recordTable<thresholds_t> {
  using R = thresholds_t;
  static constexpr std::string_view name = "thresholds_t";
  static constexpr auto fields =
      std::make_tuple(Fd("busy", &R::busy), Fd("strained", &R::strained),
                      Fd("busyLag", &R::busyLag), Fd("strainLag", &R::strainLag));
};
template <>
struct recordTable<focus_t> {
  using R = focus_t;
  static constexpr std::string_view name = "focus_t";
  static constexpr auto fields = std::make_tuple(Fd("manual", &R::manual), Fd("app", &R::app));
};
// Nothing ties this list to the struct itself. A member added to the record but not listed here
// still compiles, and ForEachField then passes it by without a word.
template <>
struct recordTable<work_t> {
  using R = work_t;
  static constexpr std::string_view name = "work_t";
  static constexpr auto fields = std::make_tuple(
      Fd("id", &R::id), Fd("title", &R::title), Fd("command", &R::command), Fd("exe", &R::exe),
      Fd("kind", &R::kind), Fd("lane", &R::lane), Fd("rule", &R::rule), Fd("agent", &R::agent),
      Fd("step", &R::step), Fd("cpu", &R::cpu), Fd("processes", &R::processes),
      Fd("memoryMb", &R::memoryMb), Fd("spared", &R::spared), Fd("foreground", &R::foreground),
      Fd("relieved", &R::relieved));
};
template <>
struct recordTable<action_t> {
  using R = action_t;
  static constexpr std::string_view name = "action_t";
  static constexpr auto fields =
      std::make_tuple(Fd("at", &R::at), Fd("title", &R::title), Fd("kind", &R::kind),
                      Fd("from", &R::from), Fd("to", &R::to), Fd("processes", &R::processes),
                      Fd("pressure", &R::pressure), Fd("focus", &R::focus));
};
template <>
struct recordTable<update_t> {
  using R = update_t;
  static constexpr std::string_view name = "update_t";
  static constexpr auto fields = std::make_tuple(Fd("version", &R::version), Fd("url", &R::url));
};
// Nineteen entries, all made with Fd, so RequiredCount equals FieldCount. A new entry put in the
// middle shifts the index of those after it.
template <>
struct recordTable<snapshotEvent_t> {
  using R = snapshotEvent_t;
  static constexpr std::string_view name = "snapshotEvent_t";
  static constexpr auto fields = std::make_tuple(
      Fd("seq", &R::seq), Fd("point", &R::point), Fd("smooth", &R::smooth),
      Fd("steering", &R::steering), Fd("focus", &R::focus), Fd("cores", &R::cores),
      Fd("reserved", &R::reserved), Fd("steered", &R::steered), Fd("processes", &R::processes),
      Fd("work", &R::work), Fd("actions", &R::actions), Fd("thresholds", &R::thresholds),
      Fd("probe", &R::probe), Fd("tickMsec", &R::tickMsec), Fd("dorvCpu", &R::dorvCpu),
      Fd("update", &R::update), Fd("lease", &R::lease), Fd("canSteer", &R::canSteer),
      Fd("steerNote", &R::steerNote));
};
template <>
struct recordTable<procView_t> {
  using R = procView_t;
  static constexpr std::string_view name = "procView_t";
  static constexpr auto fields = std::make_tuple(
      Fd("pid", &R::pid), Fd("ppid", &R::ppid), Fd("created", &R::created), Fd("exe", &R::exe),
      Fd("title", &R::title), Fd("command", &R::command), Fd("cpu", &R::cpu),
      Fd("memoryMb", &R::memoryMb), Fd("lane", &R::lane), Fd("kind", &R::kind),
      Fd("group", &R::group), Fd("groupTitle", &R::groupTitle), Fd("rule", &R::rule),
      Fd("own", &R::own), Fd("agent", &R::agent), Fd("step", &R::step), Fd("target", &R::target),
      Fd("held", &R::held), Fd("note", &R::note));
};
template <>
struct recordTable<stall_t> {
  using R = stall_t;
  static constexpr std::string_view name = "stall_t";
  static constexpr auto fields =
      std::make_tuple(Fd("at", &R::at), Fd("ms", &R::ms), Fd("exe", &R::exe), Fd("ran", &R::ran),
                      Fd("answered", &R::answered));
};
template <>
struct recordTable<rule_t> {
  using R = rule_t;
  static constexpr std::string_view name = "rule_t";
  static constexpr auto fields = std::make_tuple(
      Fd("id", &R::id), Fd("name", &R::name), Fd("exe", &R::exe), Fd("args", &R::args),
      Fd("any", &R::any), Fd("lane", &R::lane), Fd("kind", &R::kind), Fd("children", &R::children),
      Fd("agent", &R::agent), Fd("family", &R::family), Fd("builtin", &R::builtin));
};
// All ten members are required. An eleventh added at the end with FdLater keeps RequiredCount at
// 10, so shorter array forms still meet it; added with Fd it would raise the count to 11.
template <>
struct recordTable<settings_t> {
  using R = settings_t;
  static constexpr std::string_view name = "settings_t";
  static constexpr auto fields =
      std::make_tuple(Fd("steering", &R::steering), Fd("sensitivity", &R::sensitivity),
                      Fd("reserve", &R::reserve), Fd("startup", &R::startup), Fd("tray", &R::tray),
                      Fd("appearance", &R::appearance), Fd("rules", &R::rules), Fd("off", &R::off),
                      Fd("updates", &R::updates), Fd("focusApps", &R::focusApps));
};
template <>
struct recordTable<settingsEvent_t> {
  using R = settingsEvent_t;
  static constexpr std::string_view name = "settingsEvent_t";
  static constexpr auto fields = std::make_tuple(Fd("settings", &R::settings));
};
// A record without members still needs its table, as the presence of fields is what makes isRecord
// true. The empty tuple gives a FieldCount and a RequiredCount of 0, and ForEachField calls
// nothing. There is no alias R because no member pointer is formed.
template <>
struct recordTable<closingEvent_t> {
  static constexpr std::string_view name = "closingEvent_t";
  static constexpr auto fields = std::make_tuple();
};
template <>
struct recordTable<policy_t> {
  using R = policy_t;
  static constexpr std::string_view name = "policy_t";
  static constexpr auto fields =
      std::make_tuple(Fd("lane", &R::lane), Fd("yours", &R::yours), Fd("calm", &R::calm),
                      Fd("busy", &R::busy), Fd("strained", &R::strained), Fd("focus", &R::focus));
};
template <>
struct recordTable<constants_t> {
  using R = constants_t;
  static constexpr std::string_view name = "constants_t";
  static constexpr auto fields = std::make_tuple(
      Fd("policy", &R::policy), Fd("version", &R::version), Fd("cores", &R::cores),
      Fd("canSteer", &R::canSteer), Fd("steerNote", &R::steerNote),
      Fd("maxReserve", &R::maxReserve), Fd("history", &R::history), Fd("tickMsec", &R::tickMsec),
      Fd("frontSlow", &R::frontSlow), Fd("packaged", &R::packaged), Fd("pathLink", &R::pathLink),
      Fd("builtin", &R::builtin));
};
// ownIdle is the one later addition: FieldCount is 6 and RequiredCount 5, so an array form may
// stop after eco.
template <>
struct recordTable<levers_t> {
  using R = levers_t;
  static constexpr std::string_view name = "levers_t";
  static constexpr auto fields = std::make_tuple(
      Fd("priority", &R::priority), Fd("affinity", &R::affinity), Fd("memory", &R::memory),
      Fd("io", &R::io), Fd("eco", &R::eco), FdLater("ownIdle", &R::ownIdle));
};
template <>
struct recordTable<relief_t> {
  using R = relief_t;
  static constexpr std::string_view name = "relief_t";
  static constexpr auto fields =
      std::make_tuple(Fd("from", &R::from), Fd("to", &R::to), Fd("fence", &R::fence));
};
// The first four members are required and the ten after them are later additions, so RequiredCount
// is 4 and FieldCount 14. Add new members at the end with FdLater. One Fd entry after them would
// lift RequiredCount to its own position, 15, and make the whole run before it required too.
template <>
struct recordTable<touched_t> {  // only the journalled members
  using R = touched_t;
  static constexpr std::string_view name = "touched_t";
  static constexpr auto fields = std::make_tuple(
      Fd("pid", &R::pid), Fd("created", &R::created), Fd("original", &R::original),
      Fd("step", &R::step), FdLater("since", &R::since), FdLater("fence", &R::fence),
      FdLater("all", &R::all), FdLater("fences", &R::fences), FdLater("job", &R::job),
      FdLater("uid", &R::uid), FdLater("ended", &R::ended), FdLater("policyKept", &R::policyKept),
      FdLater("lever", &R::lever), FdLater("reliefs", &R::reliefs));
};
template <>
struct recordTable<apiFile_t> {
  using R = apiFile_t;
  static constexpr std::string_view name = "apiFile_t";
  static constexpr auto fields =
      std::make_tuple(Fd("port", &R::port), Fd("pid", &R::pid), Fd("token", &R::token));
};

template <class T, class = void>
struct isRecord : std::false_type {};
// The same test as isEnum, on recordTable and fields. It too needs the specialisation to be seen
// before the first use with that type.
template <class T>
struct isRecord<T, std::void_t<decltype(recordTable<T>::fields)>> : std::true_type {};

template <class R>
constexpr size_t FieldCount() {
  // Counted from the tuple's type at compile time, so it can serve as a bound for the index given
  // to WithField.
  return std::tuple_size_v<std::decay_t<decltype(recordTable<R>::fields)>>;
}

// Calls fn(field) for each member in declaration order.
template <class R, class Fn>
constexpr void ForEachField(Fn&& fn) {
  // The fold over the comma operator runs strictly left to right, which is what guarantees the
  // order. Each field_t has its own type, so fn must be generic, such as a lambda taking const
  // auto&.
  std::apply([&](const auto&... f) { (fn(f), ...); }, recordTable<R>::fields);
}

template <class R>
constexpr size_t RequiredCount() {
  size_t n = 0, k = 0;
  // k counts the members passed and n copies it at each required one, so n ends at the position of
  // the last required member. For levers_t both rise to 5 at eco; ownIdle then moves k to 6 and
  // leaves n at 5.
  std::apply([&](const auto&... f) { ((++k, n = f.omitAbsent ? n : k), ...); },
             recordTable<R>::fields);
  return n;
}

// Calls fn(field) for the member at index i (runtime), if any.
template <class R, class Fn>
constexpr void WithField(size_t i, Fn&& fn) {
  size_t k = 0;
  // Compares the running index before raising it, so i = 2 on point_t calls fn for latency alone.
  // The zeros give both branches the type int whatever fn returns. An index past the last member
  // calls nothing and reports nothing, so the caller must compare with FieldCount if that matters.
  // fn is compiled for each member type, even though at most one call happens.
  std::apply([&](const auto&... f) { ((k++ == i ? (fn(f), 0) : 0), ...); }, recordTable<R>::fields);
}

}  // namespace dorv_lib::d_local
