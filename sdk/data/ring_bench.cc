// Time and allocations per operation of the series ring. Allocations are
// counted by replacing the global allocation functions of this binary.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "sdk/data/ring.h"

namespace {

std::atomic<int64_t> allocations{0};

void* countedAlloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (void* p = std::malloc(size)) return p;
  throw std::bad_alloc();
}

void* countedAlignedAlloc(std::size_t size, std::align_val_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  std::size_t a = static_cast<std::size_t>(align);
  std::size_t rounded = (size + a - 1) / a * a;
  if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
  throw std::bad_alloc();
}

// Reports the allocations made since `before`, per iteration.
void reportAllocations(benchmark::State& state, int64_t before) {
  state.counters["allocs/op"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

constexpr int kCapacity = 360;
constexpr int64_t kStep = 10'000'000'000;  // the Kafka module's 10 s poll

void BM_RingAdd(benchmark::State& state) {
  data::Ring ring(kCapacity);
  int64_t t = 0;
  int64_t before = allocations.load();
  for (auto _ : state) {
    ring.Add({t += kStep, 1.5});
    benchmark::DoNotOptimize(ring);
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_RingAdd);

// In over a full ring with a window covering `state.range(0)` of its points,
// ending at the newest one.
void BM_RingIn(benchmark::State& state) {
  data::Ring ring(kCapacity);
  for (int64_t i = 1; i <= 2 * kCapacity; ++i) ring.Add({i * kStep, static_cast<double>(i)});
  int64_t newest = 2 * kCapacity * kStep;
  data::TimeWindow w{base::Time::FromUnixNanos(newest - (state.range(0) - 1) * kStep),
                     base::Time::FromUnixNanos(newest + 1)};
  int64_t before = allocations.load();
  for (auto _ : state) {
    std::vector<data::Point> points = ring.In(w);
    benchmark::DoNotOptimize(points.data());
  }
  reportAllocations(state, before);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RingIn)->Arg(0)->Arg(1)->Arg(30)->Arg(kCapacity);

}  // namespace

void* operator new(std::size_t size) { return countedAlloc(size); }
void* operator new[](std::size_t size) { return countedAlloc(size); }
void* operator new(std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
