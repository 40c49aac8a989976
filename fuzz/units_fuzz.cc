// Quantities as users write them in filter predicates, read for every unit.
// The empty unit accepts every suffix, so whatever a unit reads, the empty
// unit reads to the same number (a percentage read for "ratio" aside); a rate
// unit reads whatever its plain unit reads; a failed read yields 0.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/check.h"
#include "sdk/model/unit.h"
#include "sdk/units/units.h"

namespace {

bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The rate units and the plain units whose suffixes they share.
constexpr std::pair<std::string_view, std::string_view> kRates[] = {
    {"bytes_per_second", "bytes"}, {"bits_per_second", "bits"}, {"per_second", "count"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const model::Unit empty("");
  double any = 0;
  const bool any_ok = units::Parse(text, empty, &any);
  if (!any_ok) FUZZ_CHECK(any == 0, std::string(text));
  if (any_ok) {
    FUZZ_CHECK(!text.empty() && std::strchr("0123456789.+-iInN", text.front()) != nullptr, std::string(text));
  }

  double got[model::Unit::kCount] = {};
  bool ok[model::Unit::kCount] = {};
  for (size_t i = 0; i < model::Unit::kCount; ++i) {
    const model::Unit& u = model::Unit::FromIndex(i);
    ok[i] = units::Parse(text, u, &got[i]);
    if (!ok[i]) {
      FUZZ_CHECK(got[i] == 0, u.str() + ": " + std::string(text));
      continue;
    }
    FUZZ_CHECK(any_ok, u.str() + " reads what the empty unit does not: " + std::string(text));
    if (u.str() == "ratio") {
      FUZZ_CHECK(sameNumber(got[i], any) || sameNumber(got[i], any / 100), std::string(text));
    } else {
      FUZZ_CHECK(sameNumber(got[i], any), u.str() + ": " + std::string(text));
    }
  }
  for (auto [rate, plain] : kRates) {
    int r = model::Unit(rate).Index(), p = model::Unit(plain).Index();
    FUZZ_CHECK(!ok[p] || (ok[r] && sameNumber(got[r], got[p])), std::string(rate) + ": " + std::string(text));
  }
  int percent = model::Unit("percent").Index(), ratio = model::Unit("ratio").Index();
  FUZZ_CHECK(ok[percent] == ok[ratio], std::string(text));
  return 0;
}
