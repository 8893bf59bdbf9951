// Pieces of a path as the name functions see them: "/" and backslash both separate.
#pragma once

#include <string_view>

namespace dorv_lib::d_rules::path {

// The text after the last "/" or backslash (all of it when there is none).
inline std::string_view LastComponent(std::string_view a) {
  const size_t cut = a.find_last_of("/\\");
  return cut == std::string_view::npos ? a : a.substr(cut + 1);
}

// A component without its last extension; a leading "." is no extension.
inline std::string_view Stem(std::string_view component) {
  const size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return component;
  return component.substr(0, dot);
}

}  // namespace dorv_lib::d_rules::path
