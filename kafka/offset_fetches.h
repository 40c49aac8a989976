// How the committed offsets of a set of groups are asked for.
//
// A broker answers for the offsets of many groups in one request, provided
// it coordinates them all: the groups whose coordinator the reading knows go
// together to it, in requests of at most a given number of groups. A group
// whose coordinator is not known is asked for on its own, after the client
// has looked its coordinator up.
#ifndef TELDRIX_KAFKA_OFFSET_FETCHES_H_
#define TELDRIX_KAFKA_OFFSET_FETCHES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kafka {

// The groups of one request to one coordinator, by their places in the list
// of wanted groups.
struct groupBatch {
  int32_t coordinator = -1;
  std::vector<size_t> groups;

  bool operator==(const groupBatch&) const = default;
};

struct offsetFetches {
  // In the order their first groups are wanted, and the groups of each in
  // the order wanted.
  std::vector<groupBatch> batches;
  // The places of the groups asked for one by one, in the order wanted.
  std::vector<size_t> alone;
};

// Plans the requests for the offsets of `ids` (each named once) with the
// coordinators known, at most `perRequest` groups in a request (at least
// one).
offsetFetches planOffsetFetches(const std::vector<std::string>& ids, const std::map<std::string, int32_t>& coordinators,
                                size_t perRequest);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_OFFSET_FETCHES_H_
