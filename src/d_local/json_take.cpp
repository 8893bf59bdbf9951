// The tree route: records read from a parsed JSON tree. Failures carry no place.
#include <cmath>
#include <limits>

#include "d_local/json.h"
#include "d_local/json_instances.h"
#include "d_local/json_kinds.h"
#include "d_local/json_scan.h"
#include "d_local/json_tables.h"

namespace dorv_lib::d_local {

namespace json_detail {

// Reads typed values out of a parsed JSON tree, choosing the rule for the target type at compile
// time. Json_Take starts from a value-initialized T and calls Take, which recurses into itself for
// list elements and goes through TakeRecord and TakeField for members. A false return with err set
// ends the descent, and the message goes up unchanged to become the result's error.
// Json_ParseSettings first lays the file's known members over a tree of defaults, then reads the
// merged tree the same way.
template <class T>
bool Take(const jsonValue_t& v, T& out, std::string& err);

template <class R>
bool TakeField(const jsonValue_t& v, R& out, size_t index, std::string& err) {
  bool ok = true;
  WithField<R>(index, [&](const auto& f) { ok = Take(v, out.*(f.ptr), err); });
  return ok;
}

// Accepts an object, matched by name, or an array, matched by table position. On failure, members
// read before the bad one stay changed in out.
template <class R>
bool TakeRecord(const jsonValue_t& v, R& out, std::string& err) {
  constexpr size_t count = FieldCount<R>();
  if (v.type == jsonType_t::Object) {
    std::array<bool, count> seen{};
    for (size_t k = 0; k < v.keys.size(); ++k) {  // in byte order of the names
      int idx = FieldIndex<R>(v.keys[k]);
      if (idx < 0) continue;
      if (!TakeField(v.items[k], out, static_cast<size_t>(idx), err)) return false;
      seen[static_cast<size_t>(idx)] = true;
    }
    size_t k = 0;
    bool ok = true;
    ForEachField<R>([&](const auto& f) {
      // After the first missing member the rest return early, so err keeps the first name in table
      // order. With seen {true, false, false} and no optionals, the second member is reported and
      // the third is not.
      if (!ok || seen[k++]) return;
      using M = typename std::decay_t<decltype(f)>::type;
      if constexpr (isOptional<M>::value) {
        out.*(f.ptr) = std::nullopt;
      } else {
        err = MissingField(f.name);
        ok = false;
      }
    });
    return ok;
  }
  if (v.type == jsonType_t::Array) {
    size_t n = v.items.size();
    // Elements are read before the length is judged, so a bad element is reported ahead of a wrong
    // count.
    for (size_t k = 0; k < n && k < count; ++k)
      if (!TakeField(v.items[k], out, k, err)) return false;
    // An array may be shorter than the table down to RequiredCount; members beyond its end keep
    // the value out already had.
    if (n < RequiredCount<R>()) {
      err = InvalidLength(n, StructLengthWord<R>());
      return false;
    }
    if (n > count) {
      err = InvalidLength(n, "fewer elements in array");
      return false;
    }
    return true;
  }
  err = InvalidType(Word(v), StructWord<R>());
  return false;
}

template <class E>
bool TakeEnum(const jsonValue_t& v, E& out, std::string& err) {
  const std::string* name = nullptr;
  if (v.type == jsonType_t::Text) {
    name = &v.text;
  } else if (v.type == jsonType_t::Object) {
    // Besides the message, this guards keys[0] and items[0] below against an empty object.
    if (v.keys.size() != 1) {
      err = InvalidValue("map", "map with a single key");
      return false;
    }
    name = &v.keys[0];
  } else {
    err = InvalidType(Word(v), "string or map");
    return false;
  }
  // The name is checked before the payload: an unknown name with payload 5 fails as an unknown
  // variant, not as a wrong type.
  const auto* e = EnumByName<E>(*name);
  if (!e) {
    err = UnknownVariant(*name, EnumList<E>());
    return false;
  }
  if (v.type == jsonType_t::Object && v.items[0].type != jsonType_t::Null) {
    err = InvalidType(Word(v.items[0]), "unit");
    return false;
  }
  out = e->value;
  return true;
}

template <class T>
bool TakeUnsigned(const jsonValue_t& v, T& out, std::string& err, std::string_view word) {
  if (v.type == jsonType_t::UInt) {
    // Compared before the cast: for an 8-bit T, 256 fails here instead of wrapping to 0.
    if (v.uint > std::numeric_limits<T>::max()) {
      err = InvalidValue(Word(v), word);
      return false;
    }
    out = static_cast<T>(v.uint);
    return true;
  }
  if (v.type == jsonType_t::NegInt) {
    err = InvalidValue(Word(v), word);
    return false;
  }
  err = InvalidType(Word(v), word);
  return false;
}

template <class T>
bool Take(const jsonValue_t& v, T& out, std::string& err) {
  if constexpr (std::is_same_v<T, bool>) {
    if (v.type != jsonType_t::Bool) {
      err = InvalidType(Word(v), "a boolean");
      return false;
    }
    out = v.boolean;
    return true;
  } else if constexpr (isUnsigned<T>) {
    return TakeUnsigned(v, out, err, UnsignedWord<T>());
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (v.type == jsonType_t::NegInt) {
      out = v.sint;
      return true;
    }
    // Non-negative integers carry the UInt tag, so a signed target must accept both tags.
    // 9223372036854775808 is one past the int64_t maximum and is refused instead of turning
    // negative.
    if (v.type == jsonType_t::UInt) {
      if (v.uint > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        err = InvalidValue(Word(v), "i64");
        return false;
      }
      out = static_cast<int64_t>(v.uint);
      return true;
    }
    err = InvalidType(Word(v), "i64");
    return false;
  } else if constexpr (std::is_same_v<T, float>) {
    switch (v.type) {
      case jsonType_t::UInt:
        out = static_cast<float>(v.uint);
        return true;
      case jsonType_t::NegInt:
        out = static_cast<float>(v.sint);
        return true;
      case jsonType_t::Float:
        out = static_cast<float>(v.real);
        return true;
      case jsonType_t::Null:  // the writer's form of a non-finite value
        out = std::numeric_limits<float>::quiet_NaN();
        return true;
      default:
        err = InvalidType(Word(v), "f32");
        return false;
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.type != jsonType_t::Text) {
      err = InvalidType(Word(v), "a string");
      return false;
    }
    out = v.text;
    return true;
  } else if constexpr (isOptional<T>::value) {
    // Tested before the inner type, so null makes an optional float empty, not NaN.
    if (v.type == jsonType_t::Null) {
      out = std::nullopt;
      return true;
    }
    typename T::value_type inner{};
    if (!Take(v, inner, err)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (isVector<T>::value) {
    if (v.type != jsonType_t::Array) {
      err = InvalidType(Word(v), "a sequence");
      return false;
    }
    T list;
    list.resize(v.items.size());
    for (size_t k = 0; k < v.items.size(); ++k)
      if (!Take(v.items[k], list[k], err)) return false;
    out = std::move(list);
    return true;
  } else if constexpr (isPair<T>) {
    if (v.type != jsonType_t::Array) {
      err = InvalidType(Word(v), "a tuple of size 2");
      return false;
    }
    size_t n = v.items.size();
    // Unlike the vector branch this writes in place, so out[0] may change even when out[1] fails.
    for (size_t k = 0; k < n && k < 2; ++k)
      if (!Take(v.items[k], out[k], err)) return false;
    if (n < 2) {
      err = InvalidLength(n, "a tuple of size 2");
      return false;
    }
    if (n > 2) {
      err = InvalidLength(n, "fewer elements in array");
      return false;
    }
    return true;
  } else if constexpr (isEnum<T>::value) {
    return TakeEnum(v, out, err);
  } else {
    static_assert(isRecord<T>::value, "no JSON form for this type");
    return TakeRecord(v, out, err);
  }
}

}  // namespace json_detail

template <class T>
result_t<T> Json_Take(const jsonValue_t& tree) {
  T out{};
  std::string err;
  if (!json_detail::Take(tree, out, err)) return result_t<T>::Fail(std::move(err));
  return result_t<T>::Ok(std::move(out));
}

// The body of Json_Take is defined in this .cpp, so other units can link only to the instances
// made here. A type that is to be read elsewhere has to be in the list.
#define DORV_JSON_TAKE(T) template result_t<T> Json_Take<T>(const jsonValue_t&);
DORV_JSON_FOR_EACH_TYPE(DORV_JSON_TAKE)
#undef DORV_JSON_TAKE

result_t<settings_t> Json_TakeSettings(const jsonValue_t& tree) {
  return Json_Take<settings_t>(tree);
}

result_t<rule_t> Json_TakeRule(const jsonValue_t& tree) { return Json_Take<rule_t>(tree); }

result_t<rule_t> Json_TakeRuleArray(const jsonValue_t& tree) { return Json_Take<rule_t>(tree); }

result_t<settings_t> Json_ParseSettings(std::string_view bytes, const settings_t& defaults) {
  auto parsed = Json_ParseTree(bytes);
  if (!parsed) return result_t<settings_t>::Fail(std::move(parsed.error));
  jsonValue_t merged = Json_TreeSettings(defaults);
  const jsonValue_t& file = *parsed;
  if (file.type == jsonType_t::Object) {
    // The merge is one level deep: a member present in the file replaces the whole default value,
    // nested members included. A null in the file replaces the default too. A root that is not an
    // object adds nothing, and the defaults are read alone.
    for (size_t k = 0; k < file.keys.size(); ++k)
      if (json_detail::FieldIndex<settings_t>(file.keys[k]) >= 0)
        merged.Set(file.keys[k], file.items[k]);
  }
  return Json_TakeSettings(merged);
}

}  // namespace dorv_lib::d_local
