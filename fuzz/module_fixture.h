// The Kafka module served as the host reaches it, without a broker: the
// module's connection is replaced, and the calls go through the module
// service's server.
#ifndef TELDRIX_FUZZ_MODULE_FIXTURE_H_
#define TELDRIX_FUZZ_MODULE_FIXTURE_H_

#include <string>

#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>

#include "base/context.h"
#include "base/error.h"
#include "kafka/module.h"
#include "sdk/module/module.h"
#include "sdk/serve/server.h"
#include "yaml/node.h"

namespace fuzz {

// A sink that takes `sends` change sets and refuses the next, which ends Run.
class CountingSink final : public module::Sink {
 public:
  explicit CountingSink(int sends) : left_(sends) {}
  base::Error Snapshot(const base::Context&, const model::ChangeSet&) override { return take(); }
  base::Error Delta(const base::Context&, const model::ChangeSet&) override { return take(); }

 private:
  base::Error take() { return left_-- > 0 ? base::Error() : base::Error::New("enough"); }
  int left_;
};

// The protocol's Configure request for the options `root` of instance "fuzz"
// on line 7, as it travels: encoded, then read from its bytes. False when the
// receiving side could not read it (a tree nested deeper than the protocol
// runtime reads).
bool ConfigureRequestFor(const yaml::Node& root, modulev1::ConfigureRequest* req);

// A call of the module service with a context of its own.
template <typename Call>
grpc::Status CallServer(Call call) {
  grpc::ServerContext ctx;
  return call(&ctx);
}

}  // namespace fuzz

#endif  // TELDRIX_FUZZ_MODULE_FIXTURE_H_
