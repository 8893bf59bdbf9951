// Internal to d_local: every type the generic JSON templates are instantiated for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "d_local/records.h"

// Applies X to the record and to a list of it. An explicit instantiation may appear only once per
// program, so a type given here must not also have its list written out by hand in the table
// below.
#define DORV_JSON_RECORD(X, T) X(T) X(std::vector<T>)

// X is a macro taking one type; json_read.cpp passes one that instantiates Json_Read, so a line
// added here gives the new type its reader. Names are fully qualified so that they resolve
// wherever the table is expanded. A type with a bare comma, such as a map, would be split into two
// macro arguments. Types used only as members need no entry, because the reader of the enclosing
// record instantiates them itself.
#define DORV_JSON_FOR_EACH_TYPE(X)                        \
  DORV_JSON_RECORD(X, dorv_lib::d_local::point_t)         \
  DORV_JSON_RECORD(X, dorv_lib::d_local::thresholds_t)    \
  DORV_JSON_RECORD(X, dorv_lib::d_local::focus_t)         \
  DORV_JSON_RECORD(X, dorv_lib::d_local::work_t)          \
  DORV_JSON_RECORD(X, dorv_lib::d_local::action_t)        \
  DORV_JSON_RECORD(X, dorv_lib::d_local::update_t)        \
  DORV_JSON_RECORD(X, dorv_lib::d_local::snapshotEvent_t) \
  DORV_JSON_RECORD(X, dorv_lib::d_local::procView_t)      \
  DORV_JSON_RECORD(X, dorv_lib::d_local::stall_t)         \
  DORV_JSON_RECORD(X, dorv_lib::d_local::rule_t)          \
  DORV_JSON_RECORD(X, dorv_lib::d_local::settings_t)      \
  DORV_JSON_RECORD(X, dorv_lib::d_local::settingsEvent_t) \
  DORV_JSON_RECORD(X, dorv_lib::d_local::closingEvent_t)  \
  DORV_JSON_RECORD(X, dorv_lib::d_local::policy_t)        \
  DORV_JSON_RECORD(X, dorv_lib::d_local::constants_t)     \
  DORV_JSON_RECORD(X, dorv_lib::d_local::levers_t)        \
  DORV_JSON_RECORD(X, dorv_lib::d_local::touched_t)       \
  DORV_JSON_RECORD(X, dorv_lib::d_local::apiFile_t)       \
  X(std::optional<dorv_lib::d_local::snapshotEvent_t>)    \
  DORV_JSON_RECORD(X, dorv_lib::d_local::lane_t)          \
  DORV_JSON_RECORD(X, dorv_lib::d_local::kind_t)          \
  DORV_JSON_RECORD(X, dorv_lib::d_local::step_t)          \
  DORV_JSON_RECORD(X, dorv_lib::d_local::pressure_t)      \
  DORV_JSON_RECORD(X, dorv_lib::d_local::sensitivity_t)   \
  DORV_JSON_RECORD(X, dorv_lib::d_local::appearance_t)    \
  DORV_JSON_RECORD(X, dorv_lib::d_local::family_t)        \
  DORV_JSON_RECORD(X, dorv_lib::d_local::held_t)          \
  X(bool)                                                 \
  X(uint32_t)                                             \
  X(uint64_t)                                             \
  X(int64_t)                                              \
  X(float)                                                \
  X(std::string)                                          \
  X(std::vector<std::string>)
