// The page's HTTP server (cpp-httplib) on a loopback address: the routes
// of a Site, served from a thread of the server's own until Stop.
//
//   web::Listen at;
//   if (base::Error err = web::ParseListen("127.0.0.1:8080", &at)) ...
//   web::Server server(site);
//   if (base::Error err = server.Start(at)) ...
//   std::string url = server.Url();   // http://127.0.0.1:8080/
//   server.Stop();
#ifndef TELDRIX_HOST_WEB_SERVER_H_
#define TELDRIX_HOST_WEB_SERVER_H_

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "host/web/site.h"

namespace httplib {
class Server;
}

namespace web {

struct Listen {
  std::string host;  // "127.0.0.1", "::1" or "localhost"
  int port = 0;      // 0: any free port
};

// Reads HOST:PORT ("[::1]:PORT" for IPv6). Only loopback addresses are
// accepted: the page shows the world to whoever reaches it and takes no
// credentials.
base::Error ParseListen(std::string_view text, Listen* out);

// Whether a request's Host header ("127.0.0.1:8470", "[::1]:8470",
// "localhost:8470") names a loopback address with the served `port`. Any
// other name could be a DNS name an attacker points at this machine to
// read the page from a site of theirs (DNS rebinding).
bool HostAllowed(std::string_view host, int port);

// Beyond the routes, every answer carries a Content-Security-Policy and
// X-Content-Type-Options: nosniff; requests with another Host (403),
// another method than GET or HEAD (405) or a body above a few KiB (413)
// are refused; slow clients time out; and the listening socket is the
// port's only one.
class Server {
 public:
  explicit Server(Site& site);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving.
  base::Error Start(const Listen& at);
  // The page's address.
  std::string Url() const;
  void Stop();

 private:
  Site& site_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  std::string host_;
  std::atomic<int> port_{0};
};

}  // namespace web

#endif  // TELDRIX_HOST_WEB_SERVER_H_
