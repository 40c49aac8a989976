// Cutting one encoded change set into messages of the Run stream.
//
//   for (modulev1::RunResponse& part : wire::Parts(true, wire::EncodeChangeSet(&cs), wire::MaxPart))
//     writer->Write(part);
//
//   base::Error err = wire::SendParts(true, cs, wire::MaxPart, [&](const modulev1::RunResponse& part) {
//     return write(part);
//   });
#ifndef TELDRIX_SDK_WIRE_PARTS_H_
#define TELDRIX_SDK_WIRE_PARTS_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "base/error.h"
#include "sdk/model/change_set.h"
#include "sdk/proto/modulev1.h"

namespace wire {

// The size limit of one part of a change set on the Run stream: 1 MiB.
inline constexpr int64_t MaxPart = 1 << 20;

// The change set's items in their order (removes, remove_edges, upserts,
// edges, events), spread over consecutive parts whose encoded change sets
// fit in `limit` bytes, less a little room for the RunResponse around them.
// Every part holds whole items and is a valid change set of its own; an item
// too large for any part travels alone in a part of its own, larger than the
// limit. The result is never empty: an empty change set gives one empty
// part. Every part carries `snapshot`, and all but the last are marked
// continued.
//
// The items are moved out of `changes` into the parts, never copied or
// encoded again; each one is measured once.
std::vector<modulev1::RunResponse> Parts(bool snapshot, modulev1::ChangeSet changes, int64_t limit);

// The same parts as Parts(snapshot, EncodeChangeSet(&changes), limit), made
// one at a time: each item is encoded when its turn comes, and each part is
// handed to `send` as soon as it is complete and then freed. Only one part's
// messages are ever held, where Parts needs the whole change set encoded
// first (a snapshot of a large cluster takes megabytes of them). Stops at
// the first error `send` returns, and returns it.
base::Error SendParts(bool snapshot, const model::ChangeSet& changes, int64_t limit,
                      const std::function<base::Error(const modulev1::RunResponse&)>& send);

}  // namespace wire

#endif  // TELDRIX_SDK_WIRE_PARTS_H_
