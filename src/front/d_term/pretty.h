// The indented JSON form of dorvctl's output, made from the compact form the shared writers
// produce: two blanks a level, each member or element on a line of its own, a blank after each
// colon, an empty object or list as {} or [].
#pragma once

#include <string>
#include <string_view>

#include "d_local/json.h"

namespace dorv_lib::d_term {

// Re-lays out compact JSON text (as the shared writers make it) in the indented form, without a
// newline at the end.
std::string Txt_Pretty(std::string_view compact);

// Prints the indented form of `compact` and a newline on standard output; returns the exit code.
int Out_PrintJson(std::string_view compact);

// Prints a shared record, or a list of them, as indented JSON and a newline.
template <class T>
int Out_PrintRecords(const T& value) {
  std::string compact;
  d_local::Json_Write(value, compact);
  return Out_PrintJson(compact);
}

}  // namespace dorv_lib::d_term
