// The enumerations shared by every module. Each is stored in one byte; its numbers are what the
// governor compares (steps and pressure levels rise in declaration order). In JSON a value is
// always its lower-case name; the name tables live in json_tables.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace dorv_lib::d_local {

// The lane a rule puts a process in.
enum class lane_t : uint8_t { Responsive, Flexible, Background, Untouched };

// The kind of work.
enum class kind_t : uint8_t { Agent, Test, Build, Server, Cluster, Script, App, System, Other };

// How far a process is held back: normal < lowered < quiet < fenced.
enum class step_t : uint8_t { Normal, Lowered, Quiet, Fenced };

// The pressure level: calm < busy < strained.
enum class pressure_t : uint8_t { Calm, Busy, Strained };

// Which set of pressure thresholds applies.
enum class sensitivity_t : uint8_t { Gentle, Balanced, Firm };

// The window's colour scheme.
enum class appearance_t : uint8_t { System, Light, Dark };

// The group a rule is shown under.
enum class family_t : uint8_t {
  Agents,
  Go,
  Rust,
  Node,
  Native,
  Python,
  Dotnet,
  Servers,
  More,
  Yours
};

// How dorv holds a process in the background band: in its idle CPU group (no thread's policy
// changes), or by the thread lever (each SCHED_OTHER thread in SCHED_IDLE).
enum class bandLever_t : uint8_t { Group, Thread };

// Why a process is not at its target step, or why it is left alone. 10 is not used.
enum class held_t : uint8_t {
  System = 0,
  Paused = 1,
  Spared = 2,
  Foreground = 3,
  Light = 4,
  Raised = 5,
  Changed = 6,
  Refused = 7,
  Gone = 8,
  Starved = 9,
  Focused = 11,
};

// The lower-case JSON name of a value ("" for a number outside the enumeration).
std::string_view Json_EnumName(lane_t v);
std::string_view Json_EnumName(kind_t v);
std::string_view Json_EnumName(step_t v);
std::string_view Json_EnumName(pressure_t v);
std::string_view Json_EnumName(sensitivity_t v);
std::string_view Json_EnumName(appearance_t v);
std::string_view Json_EnumName(family_t v);
std::string_view Json_EnumName(held_t v);
std::string_view Json_EnumName(bandLever_t v);

// How log messages name a step: "Normal", "Lowered", "Quiet", "Fenced".
std::string_view Step_LogName(step_t v);

}  // namespace dorv_lib::d_local
