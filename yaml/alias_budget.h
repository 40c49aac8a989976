// The bound on alias expansion shared by every walk of a node tree: the
// decoding and the strict options check count the values they reach, and
// stop alike once aliases have made a walk much larger than the document, as
// a document built to exhaust time or memory would.
#ifndef TELDRIX_YAML_ALIAS_BUDGET_H_
#define TELDRIX_YAML_ALIAS_BUDGET_H_

#include <cstdint>

#include "base/error.h"
#include "yaml/node.h"

namespace yaml {

class AliasBudget {
 public:
  // What a walk reports, behind the line of the node where it stopped.
  static constexpr char kMessage[] = "the document's aliases expand to far more values than it holds";

  // Counts one value reached; it came through an alias when the walk is
  // between EnterAlias and LeaveAlias. False once the budget is spent, and
  // from then on.
  bool Spend();

  // Brackets the walk of an alias's target.
  void EnterAlias() { ++depth_; }
  void LeaveAlias() { --depth_; }

  bool Spent() const { return spent_; }

  // "line %d: <kMessage>" at `node`.
  static base::Error Error(const Node& node);

 private:
  int64_t values_ = 0;
  int64_t through_aliases_ = 0;
  int depth_ = 0;
  bool spent_ = false;
};

}  // namespace yaml

#endif  // TELDRIX_YAML_ALIAS_BUDGET_H_
