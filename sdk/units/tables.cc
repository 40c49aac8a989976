#include "sdk/units/tables.h"

#include <cmath>
#include <utility>

#include <unicode/uchar.h>

#include "base/utf8.h"

namespace units::internal {

const std::vector<std::string_view> physicalUnits = {
    "celsius", "watts",   "watt_hours",        "volts",
    "amperes", "hertz",   "lux",               "pascals",
    "parts_per_million",  "micrograms_per_cubic_metre", "decibel_milliwatts",
};

namespace {

struct Tables {
  std::map<std::string, std::string, std::less<>> unscaled;
  std::map<std::string, scale, std::less<>> scales;
  std::map<std::string, suffix, std::less<>> suffixes;
};

bool isSpaceAt(std::string_view s, size_t at, int* size) {
  base::DecodedRune r = base::DecodeRune(s.substr(at));
  *size = r.size;
  return r.valid && u_isUWhiteSpace(static_cast<UChar32>(r.rune));
}

// Removes the white space (in the Unicode sense) around a display suffix.
std::string trimSpace(std::string_view s) {
  int size = 0;
  while (!s.empty() && isSpaceAt(s, 0, &size)) s.remove_prefix(size);
  while (!s.empty()) {
    // Step back to the start of the last character.
    size_t last = s.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xc0) == 0x80) --last;
    if (!isSpaceAt(s, last, &size)) break;
    s.remove_suffix(s.size() - last);
  }
  return std::string(s);
}

family physicalFamily(size_t position) { return static_cast<family>(firstPhysical + position); }

const Tables& tables() {
  static const Tables* const t = [] {
    auto* t = new Tables;
    t->unscaled = {
        {"celsius", " \u00b0C"},
        {"parts_per_million", " ppm"},
        {"micrograms_per_cubic_metre", " \u00b5g/m\u00b3"},
        {"decibel_milliwatts", " dBm"},
    };
    t->scales = {
        {"watts", {{{0.001, " mW"}, {1, " W"}, {1e3, " kW"}, {1e6, " MW"}, {1e9, " GW"}}, 1}},
        {"watt_hours",
         {{{1, " Wh"}, {1e3, " kWh"}, {1e6, " MWh"}, {1e9, " GWh"}, {1e12, " TWh"}}, 0}},
        {"volts", {{{0.001, " mV"}, {1, " V"}, {1e3, " kV"}}, 1}},
        {"amperes", {{{1e-6, " \u00b5A"}, {0.001, " mA"}, {1, " A"}, {1e3, " kA"}}, 2}},
        {"hertz", {{{1, " Hz"}, {1e3, " kHz"}, {1e6, " MHz"}, {1e9, " GHz"}}, 0}},
        {"lux", {{{1, " lx"}, {1e3, " klx"}}, 0}},
        {"pascals", {{{1, " Pa"}, {100, " hPa"}}, 0}},
    };
    const double kib = 1024;
    t->suffixes = {
        {"B", {bytesFamily, 1}},
        {"KiB", {bytesFamily, kib}},
        {"MiB", {bytesFamily, std::pow(kib, 2)}},
        {"GiB", {bytesFamily, std::pow(kib, 3)}},
        {"TiB", {bytesFamily, std::pow(kib, 4)}},
        {"PiB", {bytesFamily, std::pow(kib, 5)}},
        {"EiB", {bytesFamily, std::pow(kib, 6)}},
        {"bit", {bitsFamily, 1}},
        {"kbit", {bitsFamily, 1e3}},
        {"Mbit", {bitsFamily, 1e6}},
        {"Gbit", {bitsFamily, 1e9}},
        {"Tbit", {bitsFamily, 1e12}},
        {"Pbit", {bitsFamily, 1e15}},
        {"ns", {secondsFamily, 1e-9}},
        {"\u00b5s", {secondsFamily, 1e-6}},
        {"us", {secondsFamily, 1e-6}},
        {"ms", {secondsFamily, 1e-3}},
        {"s", {secondsFamily, 1}},
        {"min", {secondsFamily, 60}},
        {"h", {secondsFamily, 3600}},
        {"d", {secondsFamily, 86400}},
        {"k", {countFamily, 1e3}},
        {"M", {countFamily, 1e6}},
        {"G", {countFamily, 1e9}},
        {"T", {countFamily, 1e12}},
        {"%", {percentFamily, 1}},
    };
    for (size_t i = 0; i < physicalUnits.size(); ++i) {
      family fam = physicalFamily(i);
      if (auto it = t->scales.find(physicalUnits[i]); it != t->scales.end()) {
        for (const prefix& p : it->second.prefixes) {
          t->suffixes.emplace(trimSpace(p.suffix), suffix{fam, p.factor});
        }
      } else if (auto it = t->unscaled.find(physicalUnits[i]); it != t->unscaled.end()) {
        t->suffixes.emplace(trimSpace(it->second), suffix{fam, 1});
      }
    }
    return t;
  }();
  return *t;
}

}  // namespace

const std::map<std::string, suffix, std::less<>>& suffixes() { return tables().suffixes; }

const std::map<std::string, scale, std::less<>>& scales() { return tables().scales; }

const std::map<std::string, std::string, std::less<>>& unscaled() { return tables().unscaled; }

family familyOf(const model::Unit& u, bool* rate) {
  struct Entry {
    std::string_view unit;
    family fam;
    bool rate;
  };
  static constexpr Entry kFixed[] = {
      {"bytes", bytesFamily, false},      {"bytes_per_second", bytesFamily, true},
      {"bits", bitsFamily, false},        {"bits_per_second", bitsFamily, true},
      {"seconds", secondsFamily, false},  {"count", countFamily, false},
      {"per_second", countFamily, true},  {"percent", percentFamily, false},
      {"ratio", percentFamily, false},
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
  return anyFamily;
}

bool applySuffix(double n, std::string_view text, const model::Unit& u, double* out) {
  *out = 0;
  bool rate_allowed = false;
  family fam = familyOf(u, &rate_allowed);
  bool per_second = text.size() > 2 && text.ends_with("/s");
  if (per_second) text.remove_suffix(2);
  auto it = suffixes().find(text);
  if (it == suffixes().end()) return false;
  if (per_second && !rate_allowed) return false;
  if (fam != anyFamily && fam != it->second.fam) return false;
  if (it->second.fam == percentFamily && u == "ratio") {
    *out = n / 100;
  } else {
    *out = n * it->second.factor;
  }
  return true;
}

}  // namespace units::internal
