// The contract every module fulfils, and the optional interfaces through
// which it offers further capabilities.
//
// A module implements Module and, for each capability it offers, one of the
// optional interfaces as a further base class:
//
//   class MyModule : public module::Module, public module::SeriesQuerier { ... };
//
// The serving side finds the capabilities by testing for those bases (see
// Capabilities in capabilities.h). It calls a module's operations from many
// threads at once, while Configure runs and while Run streams, so a module
// guards its own state.
//
// Operations that can fail return a base::Error (empty for success) and hand
// their results through an out-parameter; they never throw. An exception
// that escapes a module anyway is caught by the serving side and reported as
// a "panic: ..." error.
#ifndef TELDRIX_SDK_MODULE_MODULE_H_
#define TELDRIX_SDK_MODULE_MODULE_H_

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "sdk/data/health.h"
#include "sdk/data/series.h"
#include "sdk/model/change_set.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/event.h"
#include "sdk/module/action.h"
#include "sdk/module/config.h"
#include "sdk/module/event_query.h"
#include "sdk/module/info.h"
#include "sdk/module/metric.h"

namespace module {

// What a running module hands its change sets to. Both operations deliver
// the change set before they return: they finish sending it, stop early with
// the context's error when the context has ended, or return the transport's
// error. The change set stays the caller's. Calls on one sink never
// interleave.
class Sink {
 public:
  virtual ~Sink() = default;

  // A change set that applies on top of everything sent before.
  virtual base::Error Delta(const base::Context& ctx, const model::ChangeSet& changes) = 0;
  // A change set that describes the module's whole world.
  virtual base::Error Snapshot(const base::Context& ctx, const model::ChangeSet& changes) = 0;
};

class Module {
 public:
  virtual ~Module() = default;

  // Takes the instance's name, line and options. An error refuses the
  // configuration and is shown to the host with its text.
  virtual base::Error Configure(const base::Context& ctx, Config config) = 0;

  // The module's current health record; callable at any time from any
  // thread. The zero record means the module has nothing to say yet.
  virtual data::Health Health() const = 0;

  // The module's kind, version and description.
  virtual module::Info Info() const = 0;

  // Streams the module's world into `sink` until `ctx` ends; returns when it
  // stops, with the error that stopped it or none.
  virtual base::Error Run(const base::Context& ctx, Sink& sink) = 0;
};

// Makes a new, unconfigured module.
using Factory = std::function<std::unique_ptr<Module>()>;

// Capability "discover": a one-off discovery of the world.
class Discoverer {
 public:
  virtual ~Discoverer() = default;
  // Fills `out` with what the discovery found; leaving it empty is allowed.
  virtual base::Error Discover(const base::Context& ctx, model::ChangeSet* out) = 0;
};

// Capability "series": a metric catalogue and series queries.
class SeriesQuerier {
 public:
  virtual ~SeriesQuerier() = default;
  virtual std::vector<Metric> Metrics() const = 0;
  virtual base::Error QuerySeries(const base::Context& ctx, const data::SeriesQuery& query,
                                  std::vector<data::Series>* out) = 0;
};

// Capability "events": queries of past events.
class EventQuerier {
 public:
  virtual ~EventQuerier() = default;
  virtual base::Error QueryEvents(const base::Context& ctx, const EventQuery& query,
                                  std::vector<model::Event>* out) = 0;
};

// Receives one batch of series updates of a subscription.
using SeriesCallback = std::function<void(std::vector<data::Series>)>;

// Capability "subscribe": live series updates.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Runs until `ctx` ends, calling `updates` with each batch it produces.
  virtual base::Error Subscribe(const base::Context& ctx, const data::SeriesQuery& query,
                                const SeriesCallback& updates) = 0;
};

// Capability "search": entities by free text.
class Searcher {
 public:
  virtual ~Searcher() = default;
  virtual base::Error Search(const base::Context& ctx, std::string_view text, int limit,
                             std::vector<model::EntityRef>* out) = 0;
};

// Capability "actions": operations the user can carry out on entities.
class Actor {
 public:
  virtual ~Actor() = default;
  virtual std::vector<Action> Actions() const = 0;
  virtual base::Error Do(const base::Context& ctx, const ActionRequest& request, ActionResult* out) = 0;
};

// Capability "top", offered only when RanksTop answers true: the module can
// rank series for a query's Top.
class TopRanker {
 public:
  virtual ~TopRanker() = default;
  virtual bool RanksTop() const = 0;
};

}  // namespace module

#endif  // TELDRIX_SDK_MODULE_MODULE_H_
