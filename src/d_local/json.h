// The one JSON form of every shared record: compact and pretty writers, the JSON tree, and the
// two reading routes.
//
// - Tree route (settings.json, page-command arguments): Json_ParseTree parses the whole text
//   (syntax failures carry " at line L column C"), then Json_Take<T> reads a record from the
//   tree (failures carry no place). A repeated member takes its last value.
// - Text route (touched.json, api.json, the update answer, the local API's bodies): Json_Read<T>
//   reads the record straight from the text in one pass; a repeated member fails, and every
//   failure carries its place. Nothing but white space may follow the value.
//
// Every object record also reads from its array form, every enumeration also from a one-key
// object {"name":null}. Nesting is limited to 127 levels. Writers never fail: a non-finite float
// is written null (and a required f32 read as null is NaN), and invalid UTF-8 in a text is
// written as U+FFFD so the output is always valid JSON.
//
// The generic templates are instantiated in the library for every record, every enumeration,
// lists of records, and std::optional<snapshotEvent_t> (GET /status may answer null).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "d_local/enums.h"
#include "d_local/records.h"
#include "d_local/result.h"

namespace dorv_lib::d_local {

// ---- the JSON tree ------------------------------------------------------------------------

enum class jsonType_t : uint8_t { Null, Bool, UInt, NegInt, Float, Text, Array, Object };

// One JSON value. A number written with a fraction or an exponent is a Float even when whole;
// an integer too large for both integer kinds is a Float too. An object holds each name once,
// its members in ascending byte order of their names (keys[i] names items[i]).
struct jsonValue_t {
  jsonType_t type = jsonType_t::Null;
  bool boolean = false;
  uint64_t uint = 0;               // UInt
  int64_t sint = 0;                // NegInt
  double real = 0;                 // Float
  std::string text;                // Text
  std::vector<std::string> keys;   // Object
  std::vector<jsonValue_t> items;  // Array elements, or Object values

  // The member of that name, or nullptr (also when this is not an object).
  const jsonValue_t* Find(std::string_view name) const;
  // Sets a member of an object, replacing one of the same name, keeping byte order.
  void Set(std::string name, jsonValue_t value);
};

jsonValue_t Json_Null();
jsonValue_t Json_Bool(bool v);
jsonValue_t Json_UInt(uint64_t v);
jsonValue_t Json_Int(int64_t v);  // UInt when v >= 0
jsonValue_t Json_Float(double v);
jsonValue_t Json_Text(std::string v);
jsonValue_t Json_Array();
jsonValue_t Json_Object();

// Parses one value and nothing but white space after it into a tree.
result_t<jsonValue_t> Json_ParseTree(std::string_view text);

// Writes a tree compact (members in the tree's order).
void Json_WriteTree(const jsonValue_t& value, std::string& out);

// ---- generic forms, driven by the member tables ---------------------------------------------

// Appends the compact text of a record, an enumeration value or a list of them.
template <class T>
void Json_Write(const T& value, std::string& out);

// Appends the pretty text at nesting level `level` (two blanks a level by default).
template <class T>
void Json_Pretty(const T& value, std::string& out, std::string_view indent = "  ", int level = 0);

// The tree with exactly the members of the text form.
template <class T>
jsonValue_t Json_Tree(const T& value);

// Tree route: reads a value from a tree. Failures carry no place.
template <class T>
result_t<T> Json_Take(const jsonValue_t& tree);

// Text route: reads one value and nothing but white space after it. Failures end with
// " at line L column C".
template <class T>
result_t<T> Json_Read(std::string_view text);

// ---- the named writers ----------------------------------------------------------------------

void Json_WriteRule(const rule_t& v, std::string& out);
void Json_WriteSettings(const settings_t& v, std::string& out);
void Json_WriteWork(const work_t& v, std::string& out);
void Json_WriteProcView(const procView_t& v, std::string& out);
void Json_WriteStall(const stall_t& v, std::string& out);
void Json_WriteAction(const action_t& v, std::string& out);
void Json_WritePoint(const point_t& v, std::string& out);
void Json_WriteThresholds(const thresholds_t& v, std::string& out);
void Json_WriteFocus(const focus_t& v, std::string& out);
void Json_WriteSnapshot(const snapshotEvent_t& v, std::string& out);
void Json_WriteSettingsEvent(const settingsEvent_t& v, std::string& out);
void Json_WritePolicy(const policy_t& v, std::string& out);
void Json_WriteUpdate(const update_t& v, std::string& out);
void Json_WriteTouched(const touched_t& v, std::string& out);
void Json_WriteLevers(const levers_t& v, std::string& out);
void Json_WriteApiFile(const apiFile_t& v, std::string& out);
// The journal text: "[" entries "," ... "]", in the order given.
void Json_WriteJournal(const std::vector<const touched_t*>& list, std::string& out);
void Json_WriteKind(kind_t v, std::string& out);
void Json_WriteFamily(family_t v, std::string& out);
void Json_WriteHeld(held_t v, std::string& out);

// Page command results: the compact text.
std::string Json_BodySettings(const settings_t& v);
std::string Json_BodyConstants(const constants_t& v);
std::string Json_BodyFocus(const focus_t& v);

// The pretty forms: settings.json (no line break at the end), and a rule or rules inside it.
void Json_PrettySettings(const settings_t& v, std::string& out, std::string_view indent = "  ");
void Json_PrettyRule(const rule_t& v, std::string& out, std::string_view indent, int level);
void Json_PrettyRules(const std::vector<rule_t>& v, std::string& out, std::string_view indent,
                      int level);
void Json_PrettyKind(kind_t v, std::string& out);
void Json_PrettyFamily(family_t v, std::string& out);
void Json_PrettyFocus(const focus_t& v, std::string& out, std::string_view indent, int level);
void Json_PrettyUpdate(const update_t& v, std::string& out, std::string_view indent, int level);

// Trees of the settings and of a rule, for the merge of settings.json over the defaults.
jsonValue_t Json_TreeSettings(const settings_t& v);
jsonValue_t Json_TreeRule(const rule_t& v);
jsonValue_t Json_TreeLane(lane_t v);
jsonValue_t Json_TreeKind(kind_t v);
jsonValue_t Json_TreeSensitivity(sensitivity_t v);
jsonValue_t Json_TreeAppearance(appearance_t v);
jsonValue_t Json_TreeFamily(family_t v);

// ---- the named readers ----------------------------------------------------------------------

// Tree route.
result_t<settings_t> Json_TakeSettings(const jsonValue_t& tree);
result_t<rule_t> Json_TakeRule(const jsonValue_t& tree);       // object form
result_t<rule_t> Json_TakeRuleArray(const jsonValue_t& tree);  // array form

// settings.json over the defaults: parses the bytes (syntax failures with their place); when the
// top level is an object, each of its members named like a settings member replaces the
// default's whole, other members are dropped; then reads the merged tree strictly (failures
// without place). A top level that is not an object gives the defaults and no failure.
result_t<settings_t> Json_ParseSettings(std::string_view bytes,
                                        const settings_t& defaults = settings_t{});

// Text route. Each requires that nothing but white space follows the value.
result_t<std::vector<touched_t>> Json_ReadJournal(std::string_view text);
result_t<apiFile_t> Json_ParseApiFile(std::string_view bytes);
result_t<update_t> Json_ParseUpdate(std::string_view bytes);
result_t<levers_t> Json_ReadLevers(std::string_view text);
result_t<step_t> Json_ReadStep(std::string_view text);

// ---- the float form -------------------------------------------------------------------------

// Appends a 32-bit float in its one form: shortest round trip, ".0" on whole values, plain from
// 1e-6 up to 1e13, "1e+13" style beyond, null for NaN and infinities.
void Json_AppendF32(float v, std::string& out);
// Appends a JSON string with the escapes of the one form; invalid UTF-8 becomes U+FFFD.
void Json_AppendText(std::string_view v, std::string& out);

}  // namespace dorv_lib::d_local
