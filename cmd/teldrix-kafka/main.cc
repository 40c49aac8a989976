// teldrix-kafka: the Kafka module as a plug-in process of the topology host.
// The host starts it; run by hand it explains that and exits with status 1.
#include "base/memory.h"
#include "kafka/module.h"
#include "sdk/serve/serve.h"

int main() {
  // Threads that allocate at the same time would each get an allocator pool
  // of their own, each keeping what was freed in it. A reading's threads
  // (offsets, groups, the Kafka client's) then hold on to tens of MiB of
  // freed memory that one pool would reuse; two keep contention low on the
  // few cores this runs on.
  base::BoundAllocatorArenas(2);
  kafka::Module m;
  serve::Main(m);
  return 0;
}
