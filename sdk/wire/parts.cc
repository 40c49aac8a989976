#include "sdk/wire/parts.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <google/protobuf/arena.h>
#include <google/protobuf/io/coded_stream.h>

#include "sdk/wire/encode.h"
#include "sdk/wire/lists.h"

namespace wire {

namespace {

// Room kept free in every part for the RunResponse around the change set:
// the snapshot and continued flags and the change set's tag and length.
constexpr int64_t partOverhead = 16;

// What an item adds to an encoded ChangeSet: a one-byte tag (the fields are
// numbered 1 to 5), its length as a varint, and its bytes.
int64_t cost(size_t length) {
  return 1 + static_cast<int64_t>(google::protobuf::io::CodedOutputStream::VarintSize64(length)) +
         static_cast<int64_t>(length);
}

size_t lengthOf(const std::string& text) { return text.size(); }
size_t lengthOf(const google::protobuf::Message& msg) { return msg.ByteSizeLong(); }

// The cutting rule of every part: an item joins the part being filled
// unless that part already holds items and the item would take it past the
// limit.
class partBudget {
 public:
  explicit partBudget(int64_t limit) : limit_(limit - partOverhead) {}

  // Whether an item of `length` encoded bytes must start the next part.
  bool full(size_t length) const { return count_ > 0 && size_ + cost(length) > limit_; }
  // Counts the item in the part being filled.
  void take(size_t length) {
    size_ += cost(length);
    ++count_;
  }
  // Starts the next part.
  void next() { size_ = count_ = 0; }

 private:
  const int64_t limit_;  // byte budget of one part
  int64_t size_ = 0;     // encoded bytes placed in the current part
  int64_t count_ = 0;    // items placed in the current part
};

class splitter {
 public:
  explicit splitter(int64_t limit) : budget(limit), cur(std::make_unique<modulev1::ChangeSet>()) {}

  // Moves every item of `items` into the parts, appending each to the list
  // `to` selects of the part it lands in.
  template <typename T>
  void addAll(google::protobuf::RepeatedPtrField<T>* items,
              google::protobuf::RepeatedPtrField<T>* (modulev1::ChangeSet::*to)()) {
    int n = items->size();
    if (n == 0) return;
    // The items leave `items` as they are, without copies: ownership of
    // each passes to the part that receives it.
    std::vector<T*> owned(n);
    items->ExtractSubrange(0, n, owned.data());
    for (T* item : owned) {
      size_t length = lengthOf(*item);
      if (budget.full(length)) close();
      ((*cur).*to)()->AddAllocated(item);
      budget.take(length);
    }
  }

  // Closes the current part, also when it is empty.
  void close() {
    parts.push_back(std::move(cur));
    cur = std::make_unique<modulev1::ChangeSet>();
    budget.next();
  }

  partBudget budget;
  std::unique_ptr<modulev1::ChangeSet> cur;
  std::vector<std::unique_ptr<modulev1::ChangeSet>> parts;
};

// Encodes items one at a time into the part being filled and sends each
// part once the next item does not fit.
//
// A part's messages live in an arena of its own: made with a bump of a
// pointer and dropped all at once when the part is done, instead of tens of
// thousands of separate allocations and frees scattered over the heap. Two
// arenas take turns, because the item that opens the next part was encoded
// before it was known not to fit: it is in the arena of the part just sent,
// and is copied over into the next one before that arena is emptied.
class streamer {
 public:
  streamer(bool snapshot, int64_t limit, const std::function<base::Error(const modulev1::RunResponse&)>& send)
      : snapshot_(snapshot),
        budget_(limit),
        send_(send),
        arenas_{google::protobuf::Arena(arenaOptions()), google::protobuf::Arena(arenaOptions())},
        part_(google::protobuf::Arena::CreateMessage<modulev1::RunResponse>(&arenas_[0])) {}

  // Encodes each of `items` with `encode` into a new message and appends it
  // to the list `to` selects of the part it lands in.
  template <typename T, typename Item, typename Encode>
  void addAll(const std::vector<Item>& items, google::protobuf::RepeatedPtrField<T>* (modulev1::ChangeSet::*to)(),
              Encode&& encode) {
    for (const Item& item : items) {
      if (err_) return;
      T* message = newItem<T>();
      encode(item, message);
      size_t length = lengthOf(*message);
      bool opens = budget_.full(length);
      if (opens) {
        flush(true);
        if (err_) {
          dropItem(message);
          return;
        }
      }
      // From the other arena (or the heap), the list copies it in or owns it.
      (part_->mutable_change_set()->*to)()->AddAllocated(message);
      budget_.take(length);
      if (opens) arenas_[current_ ^ 1].Reset();
    }
  }

  // Sends the part being filled, also when it is empty, and starts the next
  // in the other arena, which is empty: it was emptied once the item that
  // opened the part after its own had been copied out of it.
  void flush(bool continued) {
    part_->mutable_change_set();
    part_->set_snapshot(snapshot_);
    part_->set_continued(continued);
    err_ = send_(*part_);
    budget_.next();
    current_ ^= 1;
    part_ = google::protobuf::Arena::CreateMessage<modulev1::RunResponse>(&arenas_[current_]);
  }

  base::Error err() const { return err_; }

 private:
  // Blocks that grow to a size where a part of 1 MiB takes a handful.
  static google::protobuf::ArenaOptions arenaOptions() {
    google::protobuf::ArenaOptions o;
    o.start_block_size = 16 << 10;
    o.max_block_size = 256 << 10;
    return o;
  }

  // A message in the arena of the part being filled. Texts (the removed
  // references) come from the heap: a list in an arena takes ownership of a
  // text it is given, which it could not do for one of the arena's own.
  template <typename T>
  T* newItem() {
    if constexpr (std::is_same_v<T, std::string>) {
      return new std::string();
    } else {
      return google::protobuf::Arena::CreateMessage<T>(&arenas_[current_]);
    }
  }
  template <typename T>
  static void dropItem(T* item) {
    if constexpr (std::is_same_v<T, std::string>) delete item;
  }

  const bool snapshot_;
  partBudget budget_;
  const std::function<base::Error(const modulev1::RunResponse&)>& send_;
  google::protobuf::Arena arenas_[2];
  int current_ = 0;
  modulev1::RunResponse* part_;  // in arenas_[current_]
  base::Error err_;
};

}  // namespace

base::Error SendParts(bool snapshot, const model::ChangeSet& changes, int64_t limit,
                      const std::function<base::Error(const modulev1::RunResponse&)>& send) {
  streamer s(snapshot, limit, send);
  s.addAll(changes.Removes, &modulev1::ChangeSet::mutable_removes,
           [](const auto& ref, std::string* out) { out->assign(internal::textOf(ref)); });
  s.addAll(changes.RemoveEdges, &modulev1::ChangeSet::mutable_remove_edges, encodeEdgeKey);
  s.addAll(changes.Upserts, &modulev1::ChangeSet::mutable_upserts, encodeEntity);
  s.addAll(changes.Edges, &modulev1::ChangeSet::mutable_edges, encodeEdge);
  s.addAll(changes.Events, &modulev1::ChangeSet::mutable_events, encodeEvent);
  if (s.err()) return s.err();
  s.flush(false);
  return s.err();
}

std::vector<modulev1::RunResponse> Parts(bool snapshot, modulev1::ChangeSet changes, int64_t limit) {
  splitter s(limit);
  s.addAll(changes.mutable_removes(), &modulev1::ChangeSet::mutable_removes);
  s.addAll(changes.mutable_remove_edges(), &modulev1::ChangeSet::mutable_remove_edges);
  s.addAll(changes.mutable_upserts(), &modulev1::ChangeSet::mutable_upserts);
  s.addAll(changes.mutable_edges(), &modulev1::ChangeSet::mutable_edges);
  s.addAll(changes.mutable_events(), &modulev1::ChangeSet::mutable_events);
  s.close();

  std::vector<modulev1::RunResponse> out(s.parts.size());
  for (size_t i = 0; i < s.parts.size(); ++i) {
    out[i].set_snapshot(snapshot);
    out[i].set_allocated_change_set(s.parts[i].release());
    out[i].set_continued(i + 1 < s.parts.size());
  }
  return out;
}

}  // namespace wire
