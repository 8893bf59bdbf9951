/*
 * Indents JSON in one pass over its bytes, without building a tree: brackets move the nesting
 * level, while commas and colons add the layout. Nothing checks the input, so its brackets have to
 * balance and its strings have to be closed.
 */
#include "front/d_term/pretty.h"

#include "front/d_term/out.h"

namespace dorv_lib::d_term {

std::string Txt_Pretty(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  int level = 0;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '"') {
      // Copy the whole string, escapes included, as it is.
      std::size_t j = i + 1;
      while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
      // Copied whole, so a comma or bracket inside a string changes no layout.
      out.append(in.substr(i, j + 1 - i));
      // Now at the closing quote; the loop's ++i steps past it.
      i = j;
    } else if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      if (i + 1 < in.size() && in[i + 1] == close) {
        out.push_back(c);
        out.push_back(close);
        ++i;
      } else {
        out.push_back(c);
        ++level;
        newline();
      }
    } else if (c == '}' || c == ']') {
      // Lowered before the line break, so the closing bracket lines up with the line that opened
      // it.
      --level;
      newline();
      out.push_back(c);
    } else if (c == ',') {
      out.push_back(',');
      newline();
    } else if (c == ':') {
      out.append(": ");
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

int Out_PrintJson(std::string_view compact) {
  std::string text = Txt_Pretty(compact);
  text.push_back('\n');
  Out_Print(text);
  return 0;
}

}  // namespace dorv_lib::d_term
