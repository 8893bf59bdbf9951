// The writers: compact, pretty and tree forms of every record, driven by the member tables.
#include <charconv>
#include <cmath>
#include <cstring>

#include "d_local/json.h"
#include "d_local/json_instances.h"
#include "d_local/json_kinds.h"
#include "d_local/json_scan.h"
#include "d_local/json_tables.h"

namespace dorv_lib::d_local {

// Turns typed values into compact text, indented text or a JSON tree. Three templates,
// WriteCompact, WritePretty and Tree, choose by type at compile time and recurse through lists,
// optionals and the member tables, leaving out members that Omitted selects. They share their
// leaves: WritePretty hands scalars to WriteCompact, and Tree sends floats through Json_AppendF32,
// so a float has the same value in each form. The text writers append to the caller's string, and
// the named functions at the end are thin wrappers over the templates.
void Json_AppendF32(float v, std::string& out) {
  // JSON has no NaN or infinity, so both become null. The tree reader turns a null float into NaN,
  // which means an infinity does not survive a round trip.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The comparison matches both zeros, so the sign has to be read separately.
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits, taken from the scientific form "d.ddde+XX".
  char buf[48];
  // For example, 1234.5 is printed as "1.2345e+03". The shortest form of a float is far below 48
  // characters, so the conversion cannot run out of room.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  json_detail::AppendDecimal(std::string_view(buf, static_cast<size_t>(end - buf)), -6, 12, true,
                             out);
}

void Json_AppendText(std::string_view v, std::string& out) {
  static const char* const kHex = "0123456789abcdef";
  const auto* b = reinterpret_cast<const unsigned char*>(v.data());
  const size_t n = v.size();
  out += '"';
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    // Copies a run of ordinary bytes in one append, then handles the byte that stopped it. For
    // ab"c the first run is ab, the quote is escaped, and the next run is c.
    i = json_detail::SkipPlainBytes(b, i, n);
    out.append(v.data() + run, i - run);
    if (i >= n) break;
    unsigned char c = b[i];
    if (c >= 0x80) {
      // A valid sequence is copied whole. A length of 0 marks a malformed one, and just one byte
      // is consumed, so the scan resumes at the next byte: FF followed by a gives U+FFFD and then
      // a.
      size_t len = Utf8_SeqLen(b + i, n - i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD: the text stays valid UTF-8 and valid JSON
        ++i;
      } else {
        out.append(v.data() + i, len);
        i += len;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out += '"';
}

namespace json_detail {

template <class T>
void AppendUnsigned(T v, std::string& out) {
  // WriteCompact also sends int64_t here. The longest results, 18446744073709551615 and
  // -9223372036854775808, take 20 characters, so 24 are enough.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, static_cast<size_t>(p - buf));
}

inline void AppendKey(std::string_view name, std::string& out) {
  out += '"';
  // There is no escaping here, so a table name holding a quote or a backslash would break the
  // output.
  out += name;  // member names are plain identifiers
  out += '"';
}

// Level 0 gives a bare line break, which puts the closing bracket of a top-level value in the
// first column.
inline void AppendIndent(std::string& out, std::string_view indent, int level) {
  out += '\n';
  for (int k = 0; k < level; ++k) out += indent;
}

template <class T>
void WriteCompact(const T& v, std::string& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (isUnsigned<T> || std::is_same_v<T, int64_t>) {
    AppendUnsigned(v, out);
  } else if constexpr (std::is_same_v<T, float>) {
    Json_AppendF32(v, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    Json_AppendText(v, out);
  } else if constexpr (isOptional<T>::value) {
    if (v)
      WriteCompact(*v, out);
    else
      out += "null";
  } else if constexpr (isVector<T>::value || isPair<T>) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      WriteCompact(e, out);
    }
    out += ']';
  } else if constexpr (isEnum<T>::value) {
    out += '"';
    // Written without escaping, so enum names must hold no quotes, backslashes or control
    // characters.
    out += Json_EnumName(v);
    out += '"';
  } else {
    static_assert(isRecord<T>::value, "no JSON form for this type");
    // Without members there is no opening to bring the first brace, so both are written here.
    if constexpr (FieldCount<T>() == 0) {
      out += "{}";
    } else {
      // Each member's opening ({"name": or ,"name":) is made once per record type.
      static const auto openings = [] {
        std::array<std::string, FieldCount<T>()> o;
        size_t k = 0;
        ForEachField<T>([&](const auto& f) {
          // For members a and b this makes {"a": and ,"b": so the loop below appends ready text
          // instead of building each name again.
          o[k] = (k == 0 ? "{\"" : ",\"") + std::string(f.name) + "\":";
          ++k;
        });
        return o;
      }();
      size_t k = 0;
      ForEachField<T>([&](const auto& f) {
        // k counts table positions, not written members. It has to move past an omitted member
        // too, or later values would be written under the wrong name.
        if (Omitted(f, v.*(f.ptr))) return void(++k);
        out += openings[k++];
        WriteCompact(v.*(f.ptr), out);
      });
      out += '}';
    }
  }
}

// The value starts where the caller left off, so level describes the line it begins on. Children
// go on lines at level + 1 and the closing bracket returns to level. An optional passes its level
// on unchanged, since it adds no brackets.
template <class T>
void WritePretty(const T& v, std::string& out, std::string_view indent, int level) {
  if constexpr (isOptional<T>::value) {
    if (v)
      WritePretty(*v, out, indent, level);
    else
      out += "null";
  } else if constexpr (isVector<T>::value || isPair<T>) {
    // Keeps an empty list on one line; the code below would put a line break between the brackets.
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      AppendIndent(out, indent, level + 1);
      WritePretty(e, out, indent, level + 1);
    }
    AppendIndent(out, indent, level);
    out += ']';
  } else if constexpr (isRecord<T>::value) {
    if constexpr (FieldCount<T>() == 0) {
      out += "{}";
    } else {
      out += '{';
      bool first = true;
      ForEachField<T>([&](const auto& f) {
        if (Omitted(f, v.*(f.ptr))) return;
        // A flag is used instead of the table position because omitted members must not leave a
        // comma behind.
        if (!first) out += ',';
        first = false;
        AppendIndent(out, indent, level + 1);
        AppendKey(f.name, out);
        out += ": ";
        WritePretty(v.*(f.ptr), out, indent, level + 1);
      });
      AppendIndent(out, indent, level);
      out += '}';
    }
  } else {
    WriteCompact(v, out);
  }
}

template <class T>
jsonValue_t Tree(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return Json_Bool(v);
  } else if constexpr (isUnsigned<T>) {
    return Json_UInt(v);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return Json_Int(v);
  } else if constexpr (std::is_same_v<T, float>) {
    if (!std::isfinite(v)) return Json_Null();
    // Through the written form, so the tree holds the value the text would give.
    std::string s;
    // Widening 0.1f directly would give about 0.10000000149; going through the text "0.1" gives
    // the double nearest to 0.1.
    Json_AppendF32(v, s);
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return Json_Float(d);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Json_Text(v);
  } else if constexpr (isOptional<T>::value) {
    return v ? Tree(*v) : Json_Null();
  } else if constexpr (isVector<T>::value || isPair<T>) {
    jsonValue_t a = Json_Array();
    a.items.reserve(v.size());
    for (const auto& e : v) a.items.push_back(Tree(e));
    return a;
  } else if constexpr (isEnum<T>::value) {
    return Json_Text(std::string(Json_EnumName(v)));
  } else {
    static_assert(isRecord<T>::value, "no JSON form for this type");
    jsonValue_t o = Json_Object();
    ForEachField<T>([&](const auto& f) {
      // Set places members by name, so the tree loses the table order that the text writers keep:
      // members b, a are stored as a, b.
      if (!Omitted(f, v.*(f.ptr))) o.Set(std::string(f.name), Tree(v.*(f.ptr)));
    });
    return o;
  }
}

}  // namespace json_detail

template <class T>
void Json_Write(const T& value, std::string& out) {
  json_detail::WriteCompact(value, out);
}

template <class T>
void Json_Pretty(const T& value, std::string& out, std::string_view indent, int level) {
  json_detail::WritePretty(value, out, indent, level);
}

template <class T>
jsonValue_t Json_Tree(const T& value) {
  return json_detail::Tree(value);
}

// The template bodies are defined in this .cpp, so these explicit instances are what other units
// link to. The same type list drives the reader's instances, so adding a type there requires it to
// have both a written and a readable form.
#define DORV_JSON_WRITERS(T)                                                   \
  template void Json_Write<T>(const T&, std::string&);                         \
  template void Json_Pretty<T>(const T&, std::string&, std::string_view, int); \
  template jsonValue_t Json_Tree<T>(const T&);
DORV_JSON_FOR_EACH_TYPE(DORV_JSON_WRITERS)
#undef DORV_JSON_WRITERS

void Json_WriteRule(const rule_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteSettings(const settings_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteWork(const work_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteProcView(const procView_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteStall(const stall_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteAction(const action_t& v, std::string& out) { Json_Write(v, out); }
void Json_WritePoint(const point_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteThresholds(const thresholds_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteFocus(const focus_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteSnapshot(const snapshotEvent_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteSettingsEvent(const settingsEvent_t& v, std::string& out) { Json_Write(v, out); }
void Json_WritePolicy(const policy_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteUpdate(const update_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteTouched(const touched_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteLevers(const levers_t& v, std::string& out) { Json_Write(v, out); }
void Json_WriteApiFile(const apiFile_t& v, std::string& out) { Json_Write(v, out); }
// The list holds pointers, for which WriteCompact has no branch, so the brackets and commas are
// written by hand. Each pointer is dereferenced and must not be null; an empty list gives [].
void Json_WriteJournal(const std::vector<const touched_t*>& list, std::string& out) {
  out += '[';
  for (size_t k = 0; k < list.size(); ++k) {
    if (k) out += ',';
    Json_Write(*list[k], out);
  }
  out += ']';
}
void Json_WriteKind(kind_t v, std::string& out) { Json_Write(v, out); }
void Json_WriteFamily(family_t v, std::string& out) { Json_Write(v, out); }
void Json_WriteHeld(held_t v, std::string& out) { Json_Write(v, out); }

// Unlike the Json_Write functions, this returns a new string holding just the one value.
std::string Json_BodySettings(const settings_t& v) {
  std::string s;
  Json_Write(v, s);
  return s;
}
std::string Json_BodyConstants(const constants_t& v) {
  std::string s;
  Json_Write(v, s);
  return s;
}
std::string Json_BodyFocus(const focus_t& v) {
  std::string s;
  Json_Write(v, s);
  return s;
}

void Json_PrettySettings(const settings_t& v, std::string& out, std::string_view indent) {
  Json_Pretty(v, out, indent, 0);
}
// Pass the level of the line the rule starts on, so that it lines up inside a larger document. The
// first line itself is not indented here.
void Json_PrettyRule(const rule_t& v, std::string& out, std::string_view indent, int level) {
  Json_Pretty(v, out, indent, level);
}
void Json_PrettyRules(const std::vector<rule_t>& v, std::string& out, std::string_view indent,
                      int level) {
  Json_Pretty(v, out, indent, level);
}
// Uses the compact form, so there is no indent or level to pass.
void Json_PrettyKind(kind_t v, std::string& out) { Json_Write(v, out); }
void Json_PrettyFamily(family_t v, std::string& out) { Json_Write(v, out); }
void Json_PrettyFocus(const focus_t& v, std::string& out, std::string_view indent, int level) {
  Json_Pretty(v, out, indent, level);
}
void Json_PrettyUpdate(const update_t& v, std::string& out, std::string_view indent, int level) {
  Json_Pretty(v, out, indent, level);
}

// Json_ParseSettings uses this tree as the base it merges the file into, so a change to how Tree
// stores a settings member also has to suit Take.
jsonValue_t Json_TreeSettings(const settings_t& v) { return Json_Tree(v); }
jsonValue_t Json_TreeRule(const rule_t& v) { return Json_Tree(v); }
jsonValue_t Json_TreeLane(lane_t v) { return Json_Tree(v); }
jsonValue_t Json_TreeKind(kind_t v) { return Json_Tree(v); }
jsonValue_t Json_TreeSensitivity(sensitivity_t v) { return Json_Tree(v); }
jsonValue_t Json_TreeAppearance(appearance_t v) { return Json_Tree(v); }
jsonValue_t Json_TreeFamily(family_t v) { return Json_Tree(v); }

}  // namespace dorv_lib::d_local
