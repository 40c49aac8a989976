#include "sdk/wire/parts.h"

#include <memory>
#include <string>
#include <utility>

#include <google/protobuf/io/coded_stream.h>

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

class splitter {
 public:
  explicit splitter(int64_t limit) : limit(limit - partOverhead), cur(std::make_unique<modulev1::ChangeSet>()) {}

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
      int64_t c = cost(lengthOf(*item));
      if (count > 0 && size + c > limit) close();
      ((*cur).*to)()->AddAllocated(item);
      size += c;
      ++count;
    }
  }

  // Closes the current part, also when it is empty.
  void close() {
    parts.push_back(std::move(cur));
    cur = std::make_unique<modulev1::ChangeSet>();
    size = 0;
    count = 0;
  }

  const int64_t limit;  // byte budget of one part
  int64_t size = 0;     // encoded bytes placed in the current part
  int64_t count = 0;    // items placed in the current part
  std::unique_ptr<modulev1::ChangeSet> cur;
  std::vector<std::unique_ptr<modulev1::ChangeSet>> parts;
};

}  // namespace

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
