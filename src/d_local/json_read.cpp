// The text route: records read straight from the text in one pass. A repeated member fails, and
// every failure carries its place.
#include <charconv>
#include <cmath>
#include <limits>

#include "d_local/json.h"
#include "d_local/json_instances.h"
#include "d_local/json_kinds.h"
#include "d_local/json_scan.h"
#include "d_local/json_tables.h"

namespace dorv_lib::d_local {

namespace json_detail {
namespace {

// Recursive reader over one text. The methods share the scanner's position and its error: false
// means that the error is set, the output may be half filled and depth is not wound back, so after
// a failure the reader can't be used again.
struct textReader_t {
  scanner_t sc;
  int depth = 0;
  std::string key;  // scratch for member names

  explicit textReader_t(std::string_view text) : sc(text) {}

  // At an opening bracket: counts the level and steps over it.
  bool Enter() {
    // Tested before counting, so MAX_DEPTH brackets may be open at once and the next one fails.
    // This also bounds the recursion of Read on the call stack.
    if (depth >= MAX_DEPTH) return sc.FailAt("recursion limit exceeded");
    ++depth;
    ++sc.i;
    return true;
  }

  bool WrongType(std::string_view expected) {
    std::string word;
    // Describing the value can itself fail; that failure is then kept instead of the wrong-type
    // one.
    if (!sc.Describe(word)) return false;
    return sc.Fail(InvalidType(word, expected));
  }

  // Before each element of a list: 1 when an element follows, 0 at the end (the closing bracket
  // consumed), -1 on failure.
  int NextElement(bool& first) {
    if (!first) return sc.Next(']');
    first = false;
    sc.SkipWs();
    int c = sc.Peek();
    if (c == -1) return sc.Fail("EOF while parsing a list"), -1;
    if (c != ']') return 1;
    // The bracket is consumed but the level is not given back: callers lower depth themselves,
    // unlike with EndSeq.
    ++sc.i;
    return 0;
  }

  // After the last element a fixed-length list may hold.
  bool EndSeq() {
    sc.SkipWs();
    int c = sc.Peek();
    if (c == ']') {
      ++sc.i;
      --depth;
      return true;
    }
    if (c == -1) return sc.Fail("EOF while parsing a list");
    // Tells two mistakes apart for a pair: "[1,2,]" is a trailing comma, "[1,2,3]" has trailing
    // characters, reported at the 3.
    if (c == ',') {
      ++sc.i;
      sc.SkipWs();
      if (sc.Peek() == ']') return sc.FailAt("trailing comma");
    }
    return sc.FailAt("trailing characters");
  }

  template <class T>
  bool ReadUnsigned(T& out) {
    sc.SkipWs();
    int c = sc.Peek();
    if (c != '-' && (c < '0' || c > '9')) return WrongType(UnsignedWord<T>());
    number_t n;
    if (!sc.ParseNumber(n)) return false;
    // For uint16_t, 65535 is stored, while 65536 and -1 fail as invalid values and 1.5 as an
    // invalid type.
    if (n.type == jsonType_t::UInt && n.u <= std::numeric_limits<T>::max()) {
      out = static_cast<T>(n.u);
      return true;
    }
    if (n.type == jsonType_t::Float) return sc.Fail(InvalidType(WordNumber(n), UnsignedWord<T>()));
    return sc.Fail(InvalidValue(WordNumber(n), UnsignedWord<T>()));
  }

  bool ReadI64(int64_t& out) {
    sc.SkipWs();
    int c = sc.Peek();
    if (c != '-' && (c < '0' || c > '9')) return WrongType("i64");
    number_t n;
    if (!sc.ParseNumber(n)) return false;
    if (n.type == jsonType_t::NegInt) {
      out = n.i;
      return true;
    }
    if (n.type == jsonType_t::UInt) {
      // One past the largest int64_t, 9223372036854775808, still parses as UInt and must be
      // refused before the cast.
      if (n.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return sc.Fail(InvalidValue(WordNumber(n), "i64"));
      out = static_cast<int64_t>(n.u);
      return true;
    }
    return sc.Fail(InvalidType(WordNumber(n), "i64"));
  }

  bool ReadF32(float& out) {
    sc.SkipWs();
    int c = sc.Peek();
    if (c == 'n') {  // the writer's form of a non-finite value
      if (!sc.ParseIdent("null")) return false;
      out = std::numeric_limits<float>::quiet_NaN();
      return true;
    }
    if (c != '-' && (c < '0' || c > '9')) return WrongType("f32");
    const size_t start = sc.i;
    number_t n;
    // This pass checks the JSON grammar and moves sc.i to the end of the number, which bounds the
    // digits handed to from_chars.
    if (!sc.ParseNumber(n, false)) return false;
    // Rounded once, straight from the digits to the nearest float; going through a double
    // could round twice.
    auto [p, ec] = std::from_chars(sc.s.data() + start, sc.s.data() + sc.i, out);
    (void)p;
    // For 1e40 from_chars reports out of range and leaves out unchanged, so the number is parsed
    // again from its start.
    if (ec == std::errc()) return true;
    // Beyond the float range: infinity or zero, by way of the double (which may be out of range
    // itself).
    sc.i = start;
    if (!sc.ParseNumber(n)) return false;
    switch (n.type) {
      case jsonType_t::UInt:
        out = static_cast<float>(n.u);
        break;
      case jsonType_t::NegInt:
        out = static_cast<float>(n.i);
        break;
      default:
        out = static_cast<float>(n.f);
    }
    return true;
  }

  template <class E>
  bool ReadEnum(E& out) {
    sc.SkipWs();
    int c = sc.Peek();
    if (c == '"') {
      key.clear();
      if (!sc.ParseString(key)) return false;
      const auto* e = EnumByName<E>(key);
      if (!e) return sc.Fail(UnknownVariant(key, EnumList<E>()));
      // Here and in the object form, out is written only once the whole form has been accepted.
      out = e->value;
      return true;
    }
    if (c != '{') return sc.FailNoValue();
    if (!Enter()) return false;
    sc.SkipWs();
    c = sc.Peek();
    if (c == -1) return sc.Fail("EOF while parsing a value");
    if (c == '}') return sc.FailAt("expected value");
    if (!sc.Key(key)) return false;
    const auto* e = EnumByName<E>(key);
    if (!e) return sc.Fail(UnknownVariant(key, EnumList<E>()));
    if (!sc.Colon()) return false;
    sc.SkipWs();
    // In the object form the name is the key and its value must be null: {"quiet":null} is
    // accepted, {"quiet":1} fails as not being a unit.
    if (sc.Peek() == 'n') {
      if (!sc.ParseIdent("null")) return false;
    } else {
      std::string word;
      if (!sc.Describe(word)) return false;
      return sc.Fail(InvalidType(word, "unit"));
    }
    sc.SkipWs();
    c = sc.Peek();
    if (c == -1) return sc.Fail("EOF while parsing an object");
    if (c != '}') return sc.FailAt("expected value");
    ++sc.i;
    --depth;
    out = e->value;
    return true;
  }

  template <class R>
  bool ReadField(R& out, size_t index) {
    bool ok = true;
    // Turns the run-time index into a typed member pointer, so that Read picks its branch by the
    // member's own type.
    WithField<R>(index, [&](const auto& f) { ok = Read(out.*(f.ptr)); });
    return ok;
  }

  template <class R>
  bool ReadObject(R& out) {
    constexpr size_t count = FieldCount<R>();
    if (!Enter()) return false;
    std::array<bool, count> seen{};
    size_t next = 0;
    sc.SkipWs();
    if (sc.Peek() == '}') {
      ++sc.i;
    } else {
      for (;;) {
        if (!sc.Key(key)) return false;
        int idx = FieldIndex<R>(key, next);
        // The name must be settled before the value is read, because a nested record or
        // enumeration overwrites the shared key.
        if (idx >= 0 && seen[static_cast<size_t>(idx)]) return sc.Fail(DuplicateField(key));
        if (!sc.Colon()) return false;
        // Unknown members are skipped and have no slot in seen, so repeating one is no failure.
        // The hint stays where it was, still pointing at the next expected member.
        if (idx < 0) {
          if (!sc.SkipValue()) return false;
        } else {
          if (!ReadField(out, static_cast<size_t>(idx))) return false;
          seen[static_cast<size_t>(idx)] = true;
          next = static_cast<size_t>(idx) + 1;
        }
        int more = sc.Next('}');
        if (more < 0) return false;
        if (more == 0) break;
      }
    }
    --depth;
    size_t k = 0;
    bool ok = true;
    ForEachField<R>([&](const auto& f) {
      // Walks the members in declaration order beside seen. Absent optionals are emptied, and the
      // first absent required member sets the failure; after that the rest are passed over, so k
      // no longer matters.
      if (!ok || seen[k++]) return;
      using M = typename std::decay_t<decltype(f)>::type;
      if constexpr (isOptional<M>::value)
        out.*(f.ptr) = std::nullopt;
      else
        ok = sc.Fail(MissingField(f.name));
    });
    return ok;
  }

  template <class R>
  bool ReadArrayForm(R& out) {
    constexpr size_t count = FieldCount<R>();
    if (!Enter()) return false;
    bool first = true;
    for (size_t k = 0; k < count; ++k) {
      int next = NextElement(first);
      if (next < 0) return false;
      // With five members of which three are required, a list ending after three is accepted and
      // one ending after two fails with length 2. Members left out keep the value that out came
      // with.
      if (next == 0 && k >= RequiredCount<R>()) {
        --depth;  // later members left out: absent
        return true;
      }
      if (next == 0) return sc.Fail(InvalidLength(k, StructLengthWord<R>()));
      if (!ReadField(out, k)) return false;
    }
    return EndSeq();
  }

  // The type picks one branch at compile time; optionals, lists, pairs and records call back into
  // Read for their parts.
  template <class T>
  bool Read(T& out) {
    if constexpr (std::is_same_v<T, bool>) {
      sc.SkipWs();
      int c = sc.Peek();
      if (c == 't') {
        out = true;
        return sc.ParseIdent("true");
      }
      if (c == 'f') {
        out = false;
        return sc.ParseIdent("false");
      }
      return WrongType("a boolean");
    } else if constexpr (isUnsigned<T>) {
      return ReadUnsigned(out);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      return ReadI64(out);
    } else if constexpr (std::is_same_v<T, float>) {
      return ReadF32(out);
    } else if constexpr (std::is_same_v<T, std::string>) {
      sc.SkipWs();
      if (sc.Peek() != '"') return WrongType("a string");
      out.clear();
      return sc.ParseString(out);
    } else if constexpr (isOptional<T>::value) {
      sc.SkipWs();
      if (sc.Peek() == 'n') {
        out = std::nullopt;
        return sc.ParseIdent("null");
      }
      // Read into a separate value, so out is replaced only when the inner read succeeds.
      typename T::value_type inner{};
      if (!Read(inner)) return false;
      out = std::move(inner);
      return true;
    } else if constexpr (isVector<T>::value) {
      sc.SkipWs();
      if (sc.Peek() != '[') return WrongType("a sequence");
      if (!Enter()) return false;
      out.clear();
      bool first = true;
      for (;;) {
        int next = NextElement(first);
        if (next < 0) return false;
        if (next == 0) break;
        // The element is created first and filled in place; if reading it fails, the list keeps
        // the partial element, and Json_Read drops the whole result.
        out.emplace_back();
        if (!Read(out.back())) return false;
      }
      --depth;
      return true;
    } else if constexpr (isPair<T>) {
      sc.SkipWs();
      if (sc.Peek() != '[') return WrongType("a tuple of size 2");
      if (!Enter()) return false;
      bool first = true;
      for (size_t k = 0; k < 2; ++k) {
        int next = NextElement(first);
        if (next < 0) return false;
        if (next == 0) return sc.Fail(InvalidLength(k, "a tuple of size 2"));
        if (!Read(out[k])) return false;
      }
      return EndSeq();
    } else if constexpr (isEnum<T>::value) {
      return ReadEnum(out);
    } else {
      // A member type without a branch above stops the build here instead of failing at run time.
      static_assert(isRecord<T>::value, "no JSON form for this type");
      sc.SkipWs();
      int c = sc.Peek();
      if (c == '{') return ReadObject(out);
      if (c == '[') return ReadArrayForm(out);
      return WrongType(StructWord<T>());
    }
  }
};

}  // namespace
}  // namespace json_detail

template <class T>
result_t<T> Json_Read(std::string_view text) {
  json_detail::textReader_t r(text);
  T out{};
  if (!r.Read(out)) return result_t<T>::Fail(std::move(r.sc.error));
  // The reader stops right after the value, so the rest is checked here: "7 " passes, "7 x" fails
  // at the x.
  r.sc.SkipWs();
  if (r.sc.i < text.size()) {
    r.sc.FailAt("trailing characters");
    return result_t<T>::Fail(std::move(r.sc.error));
  }
  return result_t<T>::Ok(std::move(out));
}

// Json_Read is defined only in this file; these instantiations are what other files link against.
#define DORV_JSON_READ(T) template result_t<T> Json_Read<T>(std::string_view);
DORV_JSON_FOR_EACH_TYPE(DORV_JSON_READ)
#undef DORV_JSON_READ

result_t<std::vector<touched_t>> Json_ReadJournal(std::string_view text) {
  return Json_Read<std::vector<touched_t>>(text);
}
result_t<apiFile_t> Json_ParseApiFile(std::string_view bytes) {
  return Json_Read<apiFile_t>(bytes);
}
result_t<update_t> Json_ParseUpdate(std::string_view bytes) { return Json_Read<update_t>(bytes); }
result_t<levers_t> Json_ReadLevers(std::string_view text) { return Json_Read<levers_t>(text); }
result_t<step_t> Json_ReadStep(std::string_view text) { return Json_Read<step_t>(text); }

}  // namespace dorv_lib::d_local
