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
  int port_ = 0;
};

}  // namespace web

#endif  // TELDRIX_HOST_WEB_SERVER_H_
