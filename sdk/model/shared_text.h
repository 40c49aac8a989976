// SharedText: an immutable text whose copies share one allocation.
//
// A world names the same few texts over and over: every edge of a topic
// carries the topic's reference, every edge to a broker the broker's, every
// item its kind, relation and module. Held as std::string, each copy is 32
// bytes in the item and, past the short-string limit, a heap block of its
// own, which the tracker, the encoder and the freeing then each chase. A
// SharedText is one pointer; copying it counts one more owner of the same
// block, and the block goes when its last owner does. The empty text is the
// null pointer and allocates nothing.
//
//   model::internal::SharedText a("prod/kafka%2Ftopic/orders");
//   model::internal::SharedText b = a;  // no allocation; a.Same(b)
//   b.str();                           // "prod/kafka%2Ftopic/orders"
//
// The count is atomic, so copies may be made and dropped on any thread, as
// with std::shared_ptr; the text itself never changes, so reading it needs
// no lock.
#ifndef TELDRIX_SDK_MODEL_SHARED_TEXT_H_
#define TELDRIX_SDK_MODEL_SHARED_TEXT_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace model::internal {

// How many owners a shared block has; one when made. Adding an owner needs
// no ordering; the last one to go sees every write of the others before it
// frees the block.
class ownerCount {
 public:
  void add() { n_.fetch_add(1, std::memory_order_relaxed); }
  // Whether the caller was the last owner.
  bool drop() { return n_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

 private:
  std::atomic<uint64_t> n_{1};
};

class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string text) {
    if (!text.empty()) rep_ = new rep{{}, std::move(text)};
  }
  explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}

  SharedText(const SharedText& other) noexcept : rep_(other.rep_) {
    if (rep_ != nullptr) rep_->owners.add();
  }
  SharedText(SharedText&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  SharedText& operator=(SharedText other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~SharedText() {
    if (rep_ != nullptr && rep_->owners.drop()) delete rep_;
  }

  // The text; "" for the empty text. Valid while this or any copy lives.
  const std::string& str() const { return rep_ != nullptr ? rep_->text : emptyText(); }
  bool empty() const { return rep_ == nullptr; }
  // Whether both are copies of one text (or both empty): equal texts for
  // certain, without reading them.
  bool Same(const SharedText& other) const { return rep_ == other.rep_; }

  // Equal texts; copies of one text compare without reading it.
  friend bool operator==(const SharedText& a, const SharedText& b) { return a.Same(b) || a.str() == b.str(); }

 private:
  struct rep {
    ownerCount owners;
    const std::string text;
  };
  // Built on first use and never destroyed, so that texts made or read while
  // other statics are built or torn down find it.
  static const std::string& emptyText() {
    static const std::string* const empty = new std::string();
    return *empty;
  }

  rep* rep_ = nullptr;
};

}  // namespace model::internal

#endif  // TELDRIX_SDK_MODEL_SHARED_TEXT_H_
