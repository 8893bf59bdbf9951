// The bench's table rows, its comparison line and its JSON forms.
#include <cmath>

#include "d_local/json.h"
#include "front/d_bench/bench.h"
#include "front/d_term/text.h"
#include "machine/d_probe/probe.h"

namespace dorv_lib::d_bench {

using d_term::Txt_Fixed;
using d_term::Txt_Left;
using d_term::Txt_Right;

// The headings follow the order in which Bench_Row writes its columns; the front text that ends a
// row has no heading.
const char* const kBenchHeader =
    "steer   cpu  str |  wake p50    p99 |  burst p50    p90    p99    n |  spawn p50    p90    n "
    "|   ui p50    p99 miss  (ms; n: samples)\n";

namespace {

std::string Num(float value, std::size_t width, int decimals) {
  return Txt_Right(Txt_Fixed(value, decimals), width);
}

std::string Count(std::uint64_t value, std::size_t width) {
  return Txt_Right(std::to_string(value), width);
}

// The dash keeps a phase that ran without a switch apart from one that ran with steering off.
std::string SteerWord(const std::optional<bool>& steering) {
  if (!steering) return "-";
  return *steering ? "on" : "off";
}

// off / on as "{:.2}x", or "-" when on is not above 0.
std::string Times(float off, float on) {
  // Written as a negated test so that a NaN gives the dash too, as does 0, which can't be divided
  // by. Off 30 and on 12 give "2.50x".
  if (!(on > 0)) return "-";
  return Txt_Fixed(off / on, 2) + "x";
}

std::string UiTimes(float off, float on) { return d_probe::kFrontMeasured ? Times(off, on) : "-"; }

// The ui p50, p99 and miss columns; a dash in each where the window in front isn't measured.
std::string UiColumns(const phase_t& p) {
  // The dashes take the same widths, 5, 6 and 3, as the numbers they stand in for, so both forms
  // fill the same columns.
  if (!d_probe::kFrontMeasured)
    return Txt_Right("-", 5) + " " + Txt_Right("-", 6) + " " + Txt_Right("-", 3);
  return Num(p.ui.p50, 5, 2) + " " + Num(p.ui.p99, 6, 2) + " " + Count(p.uiMissed, 3);
}

}  // namespace

// An absent cpu or steered count becomes a dash, while a measured zero is still printed as a
// number. The front text comes last and unpadded, since its length varies and would shift any
// column after it.
std::string Bench_Row(const phase_t& p) {
  std::string cpu = p.cpu ? Txt_Fixed(*p.cpu, 0) + "%" : "-";
  std::string steered = p.steered ? std::to_string(*p.steered) : "-";
  return Txt_Left(SteerWord(p.steering), 5) + " " + Txt_Right(cpu, 5) + " " +
         Txt_Right(steered, 4) + " | " + Num(p.wake.p50, 5, 2) + " " + Num(p.wake.p99, 6, 2) +
         " | " + Num(p.burst.p50, 6, 1) + " " + Num(p.burst.p90, 6, 1) + " " +
         Num(p.burst.p99, 6, 1) + " " + Count(p.burst.n, 4) + " | " + Num(p.spawn.p50, 6, 1) + " " +
         Num(p.spawn.p90, 6, 1) + " " + Count(p.spawn.n, 4) + " | " + UiColumns(p) + "  " +
         d_term::Txt_Safe(p.front.value_or(""));
}

// Off is divided by on, although on is the first parameter: a wake p99 of 8 ms off and 2 ms on
// prints "4.00x", so above 1 means slower with steering off. Swapped arguments would invert every
// figure.
std::string Bench_Ratio(const phase_t& on, const phase_t& off) {
  return "\noff / on   wake p99 " + Times(off.wake.p99, on.wake.p99) + "   burst p50 " +
         Times(off.burst.p50, on.burst.p50) + " p90 " + Times(off.burst.p90, on.burst.p90) +
         " p99 " + Times(off.burst.p99, on.burst.p99) + "   spawn p50 " +
         Times(off.spawn.p50, on.spawn.p50) + " p90 " + Times(off.spawn.p90, on.spawn.p90) +
         "   ui p50 " + UiTimes(off.ui.p50, on.ui.p50) + " p99 " + UiTimes(off.ui.p99, on.ui.p99) +
         "\n";
}

// ---- JSON ------------------------------------------------------------------------------------

namespace {

using d_local::Json_AppendF32;
using d_local::Json_AppendText;

// Decides on the comma from the last character written: none right after an opening brace, one
// after any finished value. So `out` must not be empty, and an object's brace must be written
// before its first key. The name goes in unescaped, which suits the plain literals passed here.
void Key(const char* name, std::string& out) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void WriteStat(const stat_t& s, std::string& out) {
  out += '{';
  Key("n", out);
  out += std::to_string(s.n);
  Key("p50", out);
  Json_AppendF32(s.p50, out);
  Key("p90", out);
  Json_AppendF32(s.p90, out);
  Key("p99", out);
  Json_AppendF32(s.p99, out);
  Key("max", out);
  Json_AppendF32(s.max, out);
  out += '}';
}

// Tests whether a value is present, not what it is, so a steering of false is written as false and
// only an absent one as null. The key is already out by then, so readers find the same keys in
// every object.
template <class T, class F>
void Maybe(const std::optional<T>& value, std::string& out, F write) {
  if (value)
    write(*value);
  else
    out += "null";
}

void WritePhaseHead(const phase_t& p, std::string& out) {
  Key("steering", out);
  Maybe(p.steering, out, [&](bool on) { out += on ? "true" : "false"; });
  Key("from", out);
  out += std::to_string(p.from);
  Key("to", out);
  out += std::to_string(p.to);
  Key("cpu", out);
  Maybe(p.cpu, out, [&](float cpu) { Json_AppendF32(cpu, out); });
  Key("steered", out);
  Maybe(p.steered, out, [&](std::uint32_t n) { out += std::to_string(n); });
}

void WriteText(const char* name, const std::optional<std::string>& text, std::string& out) {
  Key(name, out);
  Maybe(text, out, [&](const std::string& t) { Json_AppendText(t, out); });
}

}  // namespace

void Bench_WritePhase(const phase_t& p, std::string& out) {
  out += '{';
  WritePhaseHead(p, out);
  // Pointers avoid copying the statistics, and the array's order is the order of the keys in the
  // output.
  const std::pair<const char*, const stat_t*> stats[] = {
      {"wake", &p.wake}, {"burst", &p.burst}, {"spawn", &p.spawn}, {"ui", &p.ui}};
  for (const auto& [name, stat] : stats) {
    Key(name, out);
    WriteStat(*stat, out);
  }
  Key("uiMissed", out);
  out += std::to_string(p.uiMissed);
  WriteText("front", p.front, out);
  out += '}';
}

// Starts with the brace already in place because Key looks at the last character.
std::string Bench_Json(const bench_t& b) {
  std::string out = "{";
  Key("burstMsec", out);
  Json_AppendF32(float(kBurstMsec), out);  // 10 is exact in either width
  Key("phases", out);
  out += '[';
  for (std::size_t i = 0; i < b.phases.size(); ++i) {
    // Array elements have no key, so their commas are set here: no phases give "[]", and two give
    // one comma between them.
    if (i > 0) out += ',';
    Bench_WritePhase(b.phases[i], out);
  }
  out += ']';
  Key("on", out);
  // A missing summary is written as null, so "on" and "off" are present even when no phase had
  // that steering.
  Maybe(b.on, out, [&](const phase_t& p) { Bench_WritePhase(p, out); });
  Key("off", out);
  Maybe(b.off, out, [&](const phase_t& p) { Bench_WritePhase(p, out); });
  WriteText("selfCheck", b.selfCheck, out);
  WriteText("error", b.error, out);
  out += '}';
  return out;
}

}  // namespace dorv_lib::d_bench
