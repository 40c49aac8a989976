// Cutting one encoded change set into messages of the Run stream.
//
//   for (modulev1::RunResponse& part : wire::Parts(true, wire::EncodeChangeSet(&cs), wire::MaxPart))
//     writer->Write(part);
#ifndef TELDRIX_SDK_WIRE_PARTS_H_
#define TELDRIX_SDK_WIRE_PARTS_H_

#include <cstdint>
#include <vector>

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

}  // namespace wire

#endif  // TELDRIX_SDK_WIRE_PARTS_H_
