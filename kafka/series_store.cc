#include "kafka/series_store.h"

#include <algorithm>
#include <iterator>
#include <ranges>

#include "base/prefetch.h"

namespace kafka {

namespace {

using value_type = seriesStore::value_type;

// How often (in folds) the fold times are trimmed, and how many capacities
// of folds they keep at most.
constexpr uint64_t kTrimEvery = 32;
constexpr uint64_t kFoldsPerCapacity = 4;

// How far ahead of the walk entity() asks for series, in items.
constexpr size_t kNear = 4;
constexpr size_t kFar = 12;

}  // namespace

seriesStore::const_iterator seriesStore::find(const data::SeriesRef& key) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const value_type& item, const data::SeriesRef& k) { return item.first < k; });
  return it != items_.end() && it->first == key ? it : items_.end();
}

size_t seriesStore::pointBytes() const {
  size_t n = times_ == nullptr ? 0 : times_->bytes();
  for (const auto& [ref, series] : items_) n += sizeof(series) + series.heapBytes();
  return n;
}

seriesStore::update::update(seriesStore& store, int64_t t, int capacity)
    : store_(store), items_(store.items_), t_(t), capacity_(capacity), named_(store.named_) {
  if (store.times_ == nullptr) store.times_ = std::make_unique<foldTimes>();  // moved from
  fold_ = store.times_->add(t);
  named_.assign(items_.size(), 0);
}

void seriesStore::index() {
  entityTexts_.clear();
  entityAt_.resize(items_.size());
  metricOf_.resize(items_.size());
  metrics_.clear();
  for (size_t i = 0; i < items_.size(); ++i) {
    const data::SeriesRef& ref = items_[i].first;
    if (i > 0 && ref.Entity == items_[i - 1].first.Entity) {
      entityAt_[i] = entityAt_[i - 1];
    } else {
      entityAt_[i] = {static_cast<uint32_t>(entityTexts_.size()), static_cast<uint32_t>(ref.Entity.str().size())};
      entityTexts_.append(ref.Entity.str());
    }
    auto known = std::find(metrics_.begin(), metrics_.end(), ref.Metric);
    if (known == metrics_.end()) known = metrics_.insert(known, ref.Metric);
    metricOf_[i] = static_cast<uint32_t>(known - metrics_.begin());
  }
}

void seriesStore::update::entity(std::string_view e) {
  entity_ = e;
  const size_t n = items_.size();
  // The usual case: the entity whose series follow the previous entity's.
  size_t i = next_;
  if (i >= n || store_.entityText(i) != e) {
    // The first item whose entity is not before `e`.
    i = *std::ranges::partition_point(std::views::iota(size_t{0}, n),
                                      [&](size_t k) { return store_.entityText(k) < e; });
  }
  first_ = i;
  if (i < n && store_.entityText(i) == e) {
    do {
      if (named_[i] == 0) {
        named_[i] = 1;
        ++namedCount_;
      }
      ++i;
    } while (i < n && store_.entityAt_[i].at == store_.entityAt_[first_].at);
  }
  last_ = i;
  next_ = i;
  // Asks for what the next entities' points go into, in two stages: the
  // words of the next few series, whose own fields the stage before asked
  // for, and the fields of the few after them, which need only their
  // address. At scale the series no longer fit the caches, and the walk
  // does too much else between two series for the processor to see it
  // stream.
  for (size_t k = i; k < std::min(n, i + kNear); ++k) items_[k].second.prefetch();
  for (size_t k = i + kNear; k < std::min(n, i + kFar); ++k) base::Prefetch(&items_[k].second, sizeof(packedSeries));
}

void seriesStore::update::add(std::string_view metric, double value) {
  if (first_ < last_) {
    // A metric no series has yet is new to this entity too.
    const std::vector<std::string>& metrics = store_.metrics_;
    auto known = std::find(metrics.begin(), metrics.end(), metric);
    if (known != metrics.end()) {
      const auto place = static_cast<uint32_t>(known - metrics.begin());
      for (size_t i = first_; i < last_; ++i) {
        if (store_.metricOf_[i] == place) {
          items_[i].second.add(fold_, t_, value);
          return;
        }
      }
    }
  }
  // Chunks of a sixth to a third of the capacity, at least 8 points, in
  // turn: the larger the chunk, the fewer the chunk starts (a value's 64
  // bits each) and the more dropped points kept.
  const int spread = std::max(capacity_ / 6, 8);
  const int chunk = spread + static_cast<int>(store_.made_++ * 37 % static_cast<uint32_t>(spread));
  value_type& fresh = added_.emplace_back(data::SeriesRef{model::EntityRef(entity_), std::string(metric)},
                                          packedSeries(store_.times_.get(), capacity_, chunk));
  fresh.second.add(fold_, t_, value);
}

void seriesStore::update::finish() {
  entity_ = {};
  // The usual fold: the same entities and metrics as the last one.
  if (!added_.empty() || namedCount_ != items_.size()) merge();
  if (fold_ % kTrimEvery == 0) trim();
}

void seriesStore::update::merge() {
  auto byRef = [](const value_type& a, const value_type& b) { return a.first < b.first; };
  std::stable_sort(added_.begin(), added_.end(), byRef);
  // A series added twice keeps the first ring, as a second add to it would.
  added_.erase(std::unique(added_.begin(), added_.end(),
                           [](const value_type& a, const value_type& b) { return a.first == b.first; }),
               added_.end());
  std::vector<value_type> merged;
  merged.reserve(namedCount_ + added_.size());
  auto fresh = added_.begin();
  for (size_t i = 0; i < items_.size(); ++i) {
    if (named_[i] == 0) continue;
    for (; fresh != added_.end() && byRef(*fresh, items_[i]); ++fresh) merged.push_back(std::move(*fresh));
    merged.push_back(std::move(items_[i]));
  }
  std::move(fresh, added_.end(), std::back_inserter(merged));
  items_ = std::move(merged);
  added_.clear();
  named_.assign(items_.size(), 1);
  namedCount_ = items_.size();
  store_.index();
  first_ = last_ = next_ = 0;
}

void seriesStore::update::trim() {
  foldTimes& times = *store_.times_;
  const uint64_t keep = kFoldsPerCapacity * static_cast<uint64_t>(std::max(capacity_, 1));
  const uint64_t oldestKept = times.next() > keep ? times.next() - keep : 0;
  uint64_t oldest = times.next();
  for (auto& [ref, series] : items_) {
    if (series.empty() || series.detached()) continue;
    if (series.oldestFold() < oldestKept) {
      series.detach();
      continue;
    }
    oldest = std::min(oldest, series.oldestFold());
  }
  times.dropBefore(oldest);
}

}  // namespace kafka
