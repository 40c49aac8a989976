// What the fuzz targets assert. A broken property aborts with its text and
// place, so that libFuzzer keeps the input as a crash.
#ifndef TELDRIX_FUZZ_CHECK_H_
#define TELDRIX_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void fail(const char* cond, const char* file, int line, std::string_view detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, cond);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", int(detail.size()), detail.data());
  std::abort();
}

}  // namespace fuzz

// FUZZ_CHECK(cond) or FUZZ_CHECK(cond, text): the text (evaluated only on
// failure) says what was seen.
#define FUZZ_CHECK(cond, ...)                                                       \
  do {                                                                              \
    if (!(cond)) ::fuzz::fail(#cond, __FILE__, __LINE__, std::string(__VA_ARGS__)); \
  } while (0)

#endif  // TELDRIX_FUZZ_CHECK_H_
