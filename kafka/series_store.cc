#include "kafka/series_store.h"

#include <algorithm>
#include <iterator>

namespace kafka {

namespace {

using value_type = seriesStore::value_type;

bool entityBefore(const value_type& item, std::string_view e) { return item.first.Entity.str() < e; }

// How often (in folds) the fold times are trimmed, and how many capacities
// of folds they keep at most.
constexpr uint64_t kTrimEvery = 32;
constexpr uint64_t kFoldsPerCapacity = 4;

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
    : store_(store),
      items_(store.items_),
      t_(t),
      capacity_(capacity),
      named_(store.named_),
      sameEntity_(store.sameEntity_) {
  if (store.times_ == nullptr) store.times_ = std::make_unique<foldTimes>();  // moved from
  fold_ = store.times_->add(t);
  named_.assign(items_.size(), 0);
}

void seriesStore::update::entity(std::string_view e) {
  entity_ = e;
  const size_t n = items_.size();
  // The usual case: the entity whose series follow the previous entity's.
  size_t i = next_;
  if (i >= n || items_[i].first.Entity != e) {
    i = static_cast<size_t>(std::lower_bound(items_.begin(), items_.end(), e, entityBefore) - items_.begin());
  }
  first_ = i;
  if (i < n && items_[i].first.Entity == e) {
    do {
      if (named_[i] == 0) {
        named_[i] = 1;
        ++namedCount_;
      }
      ++i;
    } while (i < n && sameEntity_[i] != 0);
  }
  last_ = i;
  next_ = i;
  // The next entity's text, which the next call reads first.
  if (i < n) __builtin_prefetch(items_[i].first.Entity.str().data());
  for (size_t k = i; k < std::min(n, i + 4); ++k) items_[k].second.prefetch();
}

void seriesStore::update::add(std::string_view metric, double value) {
  for (size_t i = first_; i < last_; ++i) {
    if (items_[i].first.Metric == metric) {
      items_[i].second.add(fold_, t_, value);
      return;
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
  std::vector<uint8_t>& same = store_.sameEntity_;
  same.assign(items_.size(), 0);
  for (size_t i = 1; i < items_.size(); ++i) same[i] = items_[i].first.Entity == items_[i - 1].first.Entity;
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
