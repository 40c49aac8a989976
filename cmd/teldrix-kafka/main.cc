// teldrix-kafka: the Kafka module as a plug-in process of the topology host.
// The host starts it; run by hand it explains that and exits with status 1.
#include "kafka/module.h"
#include "sdk/serve/serve.h"

int main() {
  kafka::Module m;
  serve::Main(m);
  return 0;
}
