// The command line of dorvctl: positional words, value options and flags. Options are looked up
// over all arguments, wherever they stand; only the first occurrence of each counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorv_lib::d_cli {

using args_t = std::vector<std::string>;

// The parsed options, and the first error met in parse order (--for, --min, --secs, --threads,
// --iters).
struct opts_t {
  std::optional<std::uint32_t> forSecs;
  float min = 3.0f;
  std::optional<std::uint64_t> secs;
  std::optional<std::uint64_t> threads;
  std::optional<std::uint64_t> iters;
  std::optional<std::string> lane;
  bool all = false;
  bool ab = false;
  bool json = false;
  std::optional<std::string> error;
};

// False for a word of two or more characters beginning with "--", and for the value that follows
// one of the value options; true otherwise.
bool Cli_IsPositional(const args_t& args, std::size_t i);
std::vector<std::string> Cli_Positional(const args_t& args);

// Whether `name` is present with a good unsigned 64-bit value, and the value. A missing or bad
// value records "{name} takes a number" in `error` unless it already holds one.
std::optional<std::uint64_t> Cli_OptNumber(const args_t& args, const std::string& name,
                                           std::optional<std::string>& error);

// Whether "--help" or "-h" is among the arguments, wherever it stands (as an option's value too):
// a person who asks for help gets the usage and nothing else.
bool Cli_AsksHelp(const args_t& args);

bool Cli_HasAll(const args_t& args);
bool Cli_HasAb(const args_t& args);
bool Cli_HasJson(const args_t& args);
// The text after the first "--lane", unchanged; none when "--lane" is last or absent.
std::optional<std::string> Cli_OptLane(const args_t& args);

opts_t Cli_ParseOpts(const args_t& args);

// Decimal digits with an optional leading "+", within `max`. Anything else is none.
std::optional<std::uint64_t> Cli_ReadUnsigned(const std::string& text, std::uint64_t max);

// A finite 32-bit float in the ordinary decimal syntax: optional sign, digits with an optional
// fraction, optional exponent. Anything else (inf and nan included) is none.
std::optional<float> Cli_ReadFloat(const std::string& text);

}  // namespace dorv_lib::d_cli
