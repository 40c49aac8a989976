/*
 * Turns a suffix such as "kW" into a unit family and a factor, and holds the display scales of the
 * physical units. A number passes through applySuffix, which gets the unit's family from familyOf
 * and the suffix's entry from find, and scales the number only when the two families agree. The
 * tables are constexpr, and consistent() compares them while compiling, so a suffix changed in one
 * table but not in the other stops the build.
 */
#include "sdk/units/tables.h"

#include <array>

namespace units::internal {

namespace {

// Families from firstPhysical up have no enumerator of their own, only a number: "celsius" at
// position 0 is 6 and "decibel_milliwatts" at position 10 is 16. Reordering physicalUnits
// therefore renumbers them.
constexpr family physicalFamily(size_t position) { return static_cast<family>(firstPhysical + position); }

// Returns physicalUnits.size() for an unknown name, which consistent() tests for. A misspelt name
// in kSuffixes would get family 11 + 6 = 17, which familyOf gives to no unit.
constexpr size_t physicalIndex(std::string_view unit) {
  for (size_t i = 0; i < physicalUnits.size(); ++i) {
    if (physicalUnits[i] == unit) return i;
  }
  return physicalUnits.size();
}

constexpr family physical(std::string_view unit) { return physicalFamily(physicalIndex(unit)); }

constexpr prefix kWatts[] = {{0.001, " mW"}, {1, " W"}, {1e3, " kW"}, {1e6, " MW"}, {1e9, " GW"}};
constexpr prefix kWattHours[] = {{1, " Wh"}, {1e3, " kWh"}, {1e6, " MWh"}, {1e9, " GWh"}, {1e12, " TWh"}};
constexpr prefix kVolts[] = {{0.001, " mV"}, {1, " V"}, {1e3, " kV"}};
constexpr prefix kAmperes[] = {{1e-6, " \u00b5A"}, {0.001, " mA"}, {1, " A"}, {1e3, " kA"}};
constexpr prefix kHertz[] = {{1, " Hz"}, {1e3, " kHz"}, {1e6, " MHz"}, {1e9, " GHz"}};
constexpr prefix kLux[] = {{1, " lx"}, {1e3, " klx"}};
constexpr prefix kPascals[] = {{1, " Pa"}, {100, " hPa"}};

// The last number is an index into the prefixes, not a factor: watts has 1 because " mW" stands
// before " W", and amperes has 2 because two smaller steps come first.
constexpr scale kScales[] = {
    {"watts", kWatts, 1},     {"watt_hours", kWattHours, 0}, {"volts", kVolts, 1},
    {"amperes", kAmperes, 2}, {"hertz", kHertz, 0},          {"lux", kLux, 0},
    {"pascals", kPascals, 0},
};

constexpr unscaledUnit kUnscaled[] = {
    {"celsius", " \u00b0C"},
    {"parts_per_million", " ppm"},
    {"micrograms_per_cubic_metre", " \u00b5g/m\u00b3"},
    {"decibel_milliwatts", " dBm"},
};

// A double, so that the products below stay out of integer arithmetic: 1024 to the fourth power
// already overflows a 32-bit int, while a double holds each of these powers of two exactly.
constexpr double kKiB = 1024;

// The physical suffixes repeat the display suffixes above without their
// space; the checks below keep the two in step.
constexpr suffix kSuffixes[] = {
    {"B", bytesFamily, 1},
    {"KiB", bytesFamily, kKiB},
    {"MiB", bytesFamily, kKiB* kKiB},
    {"GiB", bytesFamily, kKiB* kKiB* kKiB},
    {"TiB", bytesFamily, kKiB* kKiB* kKiB* kKiB},
    {"PiB", bytesFamily, kKiB* kKiB* kKiB* kKiB* kKiB},
    {"EiB", bytesFamily, kKiB* kKiB* kKiB* kKiB* kKiB* kKiB},
    {"bit", bitsFamily, 1},
    {"kbit", bitsFamily, 1e3},
    {"Mbit", bitsFamily, 1e6},
    {"Gbit", bitsFamily, 1e9},
    {"Tbit", bitsFamily, 1e12},
    {"Pbit", bitsFamily, 1e15},
    {"ns", secondsFamily, 1e-9},
    {"\u00b5s", secondsFamily, 1e-6},
    {"us", secondsFamily, 1e-6},
    {"ms", secondsFamily, 1e-3},
    {"s", secondsFamily, 1},
    {"min", secondsFamily, 60},
    {"h", secondsFamily, 3600},
    {"d", secondsFamily, 86400},
    {"k", countFamily, 1e3},
    {"M", countFamily, 1e6},
    {"G", countFamily, 1e9},
    {"T", countFamily, 1e12},
    {"%", percentFamily, 1},
    {"\u00b0C", physical("celsius"), 1},
    {"mW", physical("watts"), 0.001},
    {"W", physical("watts"), 1},
    {"kW", physical("watts"), 1e3},
    {"MW", physical("watts"), 1e6},
    {"GW", physical("watts"), 1e9},
    {"Wh", physical("watt_hours"), 1},
    {"kWh", physical("watt_hours"), 1e3},
    {"MWh", physical("watt_hours"), 1e6},
    {"GWh", physical("watt_hours"), 1e9},
    {"TWh", physical("watt_hours"), 1e12},
    {"mV", physical("volts"), 0.001},
    {"V", physical("volts"), 1},
    {"kV", physical("volts"), 1e3},
    {"\u00b5A", physical("amperes"), 1e-6},
    {"mA", physical("amperes"), 0.001},
    {"A", physical("amperes"), 1},
    {"kA", physical("amperes"), 1e3},
    {"Hz", physical("hertz"), 1},
    {"kHz", physical("hertz"), 1e3},
    {"MHz", physical("hertz"), 1e6},
    {"GHz", physical("hertz"), 1e9},
    {"lx", physical("lux"), 1},
    {"klx", physical("lux"), 1e3},
    {"Pa", physical("pascals"), 1},
    {"hPa", physical("pascals"), 100},
    {"ppm", physical("parts_per_million"), 1},
    {"\u00b5g/m\u00b3", physical("micrograms_per_cubic_metre"), 1},
    {"dBm", physical("decibel_milliwatts"), 1},
};

// Matches the exact text, case included, and returns the first entry that has it. The pointer
// leads into a constant table and stays valid for the whole run.
constexpr const suffix* find(std::string_view text) {
  for (const suffix& s : kSuffixes) {
    if (s.text == text) return &s;
  }
  return nullptr;
}

// Strips the one leading space before the lookup, so " kW" is sought as "kW". Comparing the
// factors with == works because both tables must write the same value.
constexpr bool hasSuffix(std::string_view display, family fam, double factor) {
  if (display.size() < 2 || display.front() != ' ') return false;
  const suffix* s = find(display.substr(1));
  return s != nullptr && s->fam == fam && s->factor == factor;
}

// Every display suffix reads back as its unit and factor, every physical
// suffix comes from a display suffix, and no suffix is named twice.
constexpr bool consistent() {
  size_t physicalSuffixes = 0;
  for (const scale& sc : kScales) {
    if (physicalIndex(sc.unit) == physicalUnits.size()) return false;
    if (sc.base >= sc.prefixes.size() || sc.prefixes[sc.base].factor != 1) return false;
    for (const prefix& p : sc.prefixes) {
      if (!hasSuffix(p.suffix, physical(sc.unit), p.factor)) return false;
      ++physicalSuffixes;
    }
  }
  for (const unscaledUnit& u : kUnscaled) {
    if (physicalIndex(u.unit) == physicalUnits.size()) return false;
    if (!hasSuffix(u.suffix, physical(u.unit), 1)) return false;
    ++physicalSuffixes;
  }
  size_t listed = 0;
  for (const suffix& s : kSuffixes) {
    // find stops at the first match, so a repeated text yields the address of the earlier entry
    // and fails here.
    if (find(s.text) != &s) return false;
    if (s.fam >= firstPhysical) ++listed;
  }
  // The scales give 25 suffixes and the unscaled units 4, so 29 physical entries must be listed.
  // The 7 scales and 4 unscaled units must likewise add up to the 11 physical units.
  return listed == physicalSuffixes && std::size(kScales) + std::size(kUnscaled) == physicalUnits.size();
}

static_assert(consistent(), "the suffix table and the display scales disagree");

}  // namespace

std::span<const suffix> suffixes() { return kSuffixes; }

std::span<const scale> scales() { return kScales; }

std::span<const unscaledUnit> unscaled() { return kUnscaled; }

const suffix* findSuffix(std::string_view text) { return find(text); }

// Sets *rate on every path. A rate unit shares the family of its plain unit, so "bytes_per_second"
// takes "MiB" as "bytes" does and differs only in allowing "/s".
family familyOf(const model::Unit& u, bool* rate) {
  struct Entry {
    std::string_view unit;
    family fam;
    bool rate;
  };
  static constexpr Entry kFixed[] = {
      {"bytes", bytesFamily, false},         {"bytes_per_second", bytesFamily, true}, {"bits", bitsFamily, false},
      {"bits_per_second", bitsFamily, true}, {"seconds", secondsFamily, false},       {"count", countFamily, false},
      {"per_second", countFamily, true},     {"percent", percentFamily, false},       {"ratio", percentFamily, false},
  };
  for (const Entry& e : kFixed) {
    if (u == e.unit) {
      *rate = e.rate;
      return e.fam;
    }
  }
  for (size_t i = 0; i < physicalUnits.size(); ++i) {
    if (u == physicalUnits[i]) {
      *rate = false;
      return physicalFamily(i);
    }
  }
  *rate = true;
  // The empty unit and unknown names such as "furlongs" end here and take every suffix, with or
  // without "/s".
  return anyFamily;
}

bool applySuffix(double n, std::string_view text, const model::Unit& u, double* out) {
  *out = 0;
  bool rate_allowed = false;
  family fam = familyOf(u, &rate_allowed);
  // A bare "/s" is not split, so it is looked up whole and not found.
  bool per_second = text.size() > 2 && text.ends_with("/s");
  if (per_second) text.remove_suffix(2);
  const suffix* found = find(text);
  if (found == nullptr) return false;
  if (per_second && !rate_allowed) return false;
  if (fam != anyFamily && fam != found->fam) return false;
  // "50%" gives 0.5 for "ratio" but 50 for "percent", although both units are in the same family.
  if (found->fam == percentFamily && u == "ratio") {
    *out = n / 100;
  } else {
    *out = n * found->factor;
  }
  return true;
}

}  // namespace units::internal
