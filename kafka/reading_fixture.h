// A cluster read through the module's watcher, each reading under the
// options it is given, for the tests of the reading.
//
//   watching w(std::move(admin));
//   base::Error err = w.read(ctx, opts, &p, &note);
#ifndef TELDRIX_KAFKA_READING_FIXTURE_H_
#define TELDRIX_KAFKA_READING_FIXTURE_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "kafka/admin.h"
#include "kafka/options.h"
#include "kafka/poll.h"
#include "kafka/state.h"
#include "kafka/watcher.h"
#include "sdk/model/vocab.h"

namespace kafka {

class watching {
 public:
  explicit watching(std::unique_ptr<admin> a) { w_.connect(std::move(a)); }

  // One reading under `o`, as a run reads after a configuration with `o`:
  // what readings remember stays from one to the next.
  base::Error read(const base::Context& ctx, const options& o, poll* p, std::string* note) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      w_.replace(newState(model::ModuleID("local"), std::make_shared<const options>(o)));
    }
    return w_.read(ctx, p, note);
  }

 private:
  std::mutex mu_;
  watcher w_{mu_};
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_READING_FIXTURE_H_
