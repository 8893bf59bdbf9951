// The JSON tree: building it from text (the tree route's first step) and writing it back.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "d_local/json.h"
#include "d_local/json_scan.h"

namespace dorv_lib::d_local {

using json_detail::MAX_DEPTH;
using json_detail::number_t;
using json_detail::scanner_t;

// Holds the operations on a JSON tree: lookup, insertion, node makers, a recursive parser and a
// compact writer. An object is two parallel vectors, keys and items, with the keys unique and in
// byte order; Find relies on that order for its binary search, and Set and the parser's Object
// keep it. Json_ParseTree runs treeParser_t, whose nested calls share one scanner for position and
// error. Json_WriteTree walks the finished tree back into text.
const jsonValue_t* jsonValue_t::Find(std::string_view name) const {
  if (type != jsonType_t::Object) return nullptr;
  auto it = std::lower_bound(keys.begin(), keys.end(), name,
                             [](const std::string& k, std::string_view n) { return k < n; });
  if (it == keys.end() || *it != name) return nullptr;
  return &items[static_cast<size_t>(it - keys.begin())];
}

// Replaces the value of an existing name or inserts a new pair at its sorted place. With keys a
// and c, setting b gives at = 1, and both vectors grow at index 1. The index is taken before
// keys.insert, which invalidates the iterator.
void jsonValue_t::Set(std::string name, jsonValue_t value) {
  auto it = std::lower_bound(keys.begin(), keys.end(), name);
  size_t at = static_cast<size_t>(it - keys.begin());
  if (it != keys.end() && *it == name) {
    items[at] = std::move(value);
    return;
  }
  keys.insert(it, std::move(name));
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
}

jsonValue_t Json_Null() { return {}; }
jsonValue_t Json_Bool(bool v) {
  jsonValue_t j;
  j.type = jsonType_t::Bool;
  j.boolean = v;
  return j;
}
jsonValue_t Json_UInt(uint64_t v) {
  jsonValue_t j;
  j.type = jsonType_t::UInt;
  j.uint = v;
  return j;
}
// Gives each integer a single form: 5 is stored as UInt and -5 as NegInt, so a NegInt made here is
// below zero.
jsonValue_t Json_Int(int64_t v) {
  if (v >= 0) return Json_UInt(static_cast<uint64_t>(v));
  jsonValue_t j;
  j.type = jsonType_t::NegInt;
  j.sint = v;
  return j;
}
jsonValue_t Json_Float(double v) {
  jsonValue_t j;
  j.type = jsonType_t::Float;
  j.real = v;
  return j;
}
jsonValue_t Json_Text(std::string v) {
  jsonValue_t j;
  j.type = jsonType_t::Text;
  j.text = std::move(v);
  return j;
}
jsonValue_t Json_Array() {
  jsonValue_t j;
  j.type = jsonType_t::Array;
  return j;
}
jsonValue_t Json_Object() {
  jsonValue_t j;
  j.type = jsonType_t::Object;
  return j;
}

namespace {

struct treeParser_t {
  scanner_t sc;

  // Reads one value into out; depth is the number of containers already open around it. On false
  // the reason is in sc.error and out may be half filled, which is harmless because Json_ParseTree
  // drops the tree.
  bool Value(jsonValue_t& out, int depth) {
    sc.SkipWs();
    int c = sc.Peek();
    switch (c) {
      case -1:
        return sc.Fail("EOF while parsing a value");
      case 'n':
        out.type = jsonType_t::Null;
        return sc.ParseIdent("null");
      case 't':
        out = Json_Bool(true);
        return sc.ParseIdent("true");
      case 'f':
        out = Json_Bool(false);
        return sc.ParseIdent("false");
      case '"':
        out.type = jsonType_t::Text;
        return sc.ParseString(out.text);
      case '[':
        // Checked before descending, which bounds the recursion and so the call stack. The root
        // has depth 0, so MAX_DEPTH nested containers pass and one more fails.
        if (depth >= MAX_DEPTH) return sc.FailAt("recursion limit exceeded");
        ++sc.i;
        return Array(out, depth + 1);
      case '{':
        if (depth >= MAX_DEPTH) return sc.FailAt("recursion limit exceeded");
        ++sc.i;
        return Object(out, depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          number_t n;
          if (!sc.ParseNumber(n)) return false;
          out.type = n.type;
          out.uint = n.u;
          out.sint = n.i;
          out.real = n.f;
          return true;
        }
        return sc.FailAt("expected value");
    }
  }

  bool Array(jsonValue_t& out, int depth) {
    out.type = jsonType_t::Array;
    sc.SkipWs();
    // The loop below starts by reading a value, so an empty array has to be caught first.
    if (sc.Peek() == ']') {
      ++sc.i;
      return true;
    }
    for (;;) {
      out.items.emplace_back();
      // The reference from back() stays valid during the call, since nested parsing grows the
      // element's own vectors and not this one.
      if (!Value(out.items.back(), depth)) return false;
      int more = sc.Next(']');
      // A positive result means another element follows, 0 means the bracket closed, and a
      // negative one is a failure.
      if (more <= 0) return more == 0;
    }
  }

  bool Object(jsonValue_t& out, int depth) {
    out.type = jsonType_t::Object;
    std::vector<std::string> keys;
    std::vector<jsonValue_t> items;
    sc.SkipWs();
    if (sc.Peek() == '}') {
      ++sc.i;
      return true;
    }
    for (;;) {
      keys.emplace_back();
      if (!sc.Key(keys.back()) || !sc.Colon()) return false;
      items.emplace_back();
      if (!Value(items.back(), depth)) return false;
      int more = sc.Next('}');
      if (more < 0) return false;
      if (more == 0) break;
    }
    // Order by name; of repeated names the last one written stays.
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Indexes are sorted instead of the pairs, and stably, so equal names keep their written
    // order. The loop below depends on that.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    out.keys.reserve(keys.size());
    out.items.reserve(keys.size());
    for (size_t k = 0; k < order.size(); ++k) {
      size_t idx = order[k];
      // Skips a name while its successor is equal. For {"b":1,"a":2,"b":3} the order is 1, 0, 2;
      // index 0 is dropped because index 2 is also b, leaving a = 2 and b = 3.
      if (k + 1 < order.size() && keys[order[k + 1]] == keys[idx]) continue;
      out.keys.push_back(std::move(keys[idx]));
      out.items.push_back(std::move(items[idx]));
    }
    return true;
  }
};

}  // namespace

result_t<jsonValue_t> Json_ParseTree(std::string_view text) {
  treeParser_t p{scanner_t(text)};
  jsonValue_t root;
  if (!p.Value(root, 0)) return result_t<jsonValue_t>::Fail(std::move(p.sc.error));
  p.sc.SkipWs();
  if (p.sc.i < text.size()) {
    p.sc.FailAt("trailing characters");
    return result_t<jsonValue_t>::Fail(std::move(p.sc.error));
  }
  return result_t<jsonValue_t>::Ok(std::move(root));
}

namespace {
void AppendNumberF64(double f, std::string& out) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
  (void)ec;
  std::string_view s(buf, static_cast<size_t>(p - buf));
  out += s;
  // Keeps a whole number recognizable as a float: 3.0 is printed as "3" and becomes "3.0", while
  // "1e+30" is left alone.
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}
}  // namespace

// Appends to out without clearing it. Objects come out in the byte order of their names, not in
// the order of the source text.
void Json_WriteTree(const jsonValue_t& v, std::string& out) {
  switch (v.type) {
    case jsonType_t::Null:
      out += "null";
      return;
    case jsonType_t::Bool:
      out += v.boolean ? "true" : "false";
      return;
    case jsonType_t::UInt:
      out += std::to_string(v.uint);
      return;
    case jsonType_t::NegInt:
      out += std::to_string(v.sint);
      return;
    case jsonType_t::Float:
      AppendNumberF64(v.real, out);
      return;
    case jsonType_t::Text:
      Json_AppendText(v.text, out);
      return;
    case jsonType_t::Array:
      out += '[';
      for (size_t k = 0; k < v.items.size(); ++k) {
        if (k) out += ',';
        Json_WriteTree(v.items[k], out);
      }
      out += ']';
      return;
    case jsonType_t::Object:
      out += '{';
      for (size_t k = 0; k < v.items.size(); ++k) {
        if (k) out += ',';
        Json_AppendText(v.keys[k], out);
        out += ':';
        Json_WriteTree(v.items[k], out);
      }
      out += '}';
      return;
  }
}

}  // namespace dorv_lib::d_local
