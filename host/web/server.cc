#include "host/web/server.h"

// httplib.h brings the platform's socket headers (inet_pton and friends).
#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/format.h"

namespace web {
namespace {

bool loopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Every answer, refusals included, tells the browser to run nothing but
// the page's own script and to take each answer as the type it names.
const httplib::Headers kEveryAnswer = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

// No request the page makes has a body; a few KiB is plenty.
constexpr size_t kMaxBody = 8 * 1024;

// Without SO_REUSEPORT (which cpp-httplib sets by default) a second server
// on the same port fails to bind instead of splitting the requests with
// the first. SO_REUSEADDR only lets a restarted host bind past connections
// of its predecessor that linger in TIME_WAIT.
void exclusiveSocket(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void reply(httplib::Response& res, const Answer& a) {
  res.status = a.status;
  res.set_content(a.body, a.type.c_str());
  // The page always wants the world as it is now.
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

bool HostAllowed(std::string_view host, int port) {
  std::string name, portText;
  if (host.starts_with("[")) {
    size_t close = host.find("]:");
    if (close == std::string_view::npos) return false;
    name = std::string(host.substr(1, close - 1));
    portText = std::string(host.substr(close + 2));
  } else {
    size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) return false;
    name = std::string(host.substr(0, colon));
    portText = std::string(host.substr(colon + 1));
  }
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (portText != std::to_string(port)) return false;
  // A browser asking for http://localhost/ sends "localhost"; an IPv6
  // literal arrives in brackets. Anything else could be a name that an
  // attacker's DNS points at this machine.
  if (name == "localhost") return true;
  if (name.find(':') != std::string::npos && !host.starts_with("[")) return false;
  return loopback(name);
}

base::Error ParseListen(std::string_view text, Listen* out) {
  std::string_view host, port;
  if (text.starts_with("[")) {
    size_t close = text.find("]:");
    if (close == std::string_view::npos) return base::Errorf("listen address {}: want [HOST]:PORT", base::Quote(text));
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return base::Errorf("listen address {}: want HOST:PORT", base::Quote(text));
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  int n = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 0 || n > 65535) {
    return base::Errorf("listen address {}: the port must be a number from 0 to 65535", base::Quote(text));
  }
  if (!loopback(std::string(host))) {
    return base::Errorf(
        "listen address {}: refusing to serve the page beyond this machine; use a loopback address (127.0.0.1, ::1 "
        "or localhost)",
        base::Quote(text));
  }
  out->host = std::string(host);
  out->port = n;
  return {};
}

Server::Server(Site& site) : site_(site), http_(std::make_unique<httplib::Server>()) {
  http_->set_socket_options(exclusiveSocket);
  http_->set_default_headers(kEveryAnswer);
  http_->set_payload_max_length(kMaxBody);
  // A slow or silent client holds one worker for a few seconds at most.
  http_->set_read_timeout(5, 0);
  http_->set_write_timeout(5, 0);
  http_->set_keep_alive_timeout(5);
  http_->set_keep_alive_max_count(100);
  // Enough workers that a few slow clients leave the page's own requests
  // room while they time out.
  http_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!HostAllowed(req.get_header_value("Host"), port_)) {
      reply(res, Text(403,
                      "this page answers only to the address it was opened at (127.0.0.1, [::1] or localhost "
                      "with port " +
                          std::to_string(port_.load()) + "), not to Host \"" + req.get_header_value("Host") + "\"\n"));
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      reply(res, Text(405, "the page only reads: " + req.method + " is not answered here\n"));
      res.set_header("Allow", "GET, HEAD");
      // The body, if any, is never read: the connection ends with the answer.
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    // cpp-httplib leaves the body of a GET unread; its size is checked here.
    bool chunked = req.has_header("Transfer-Encoding");
    std::string declared = req.get_header_value("Content-Length");
    uint64_t length = 0;
    if (!declared.empty() &&
        std::from_chars(declared.data(), declared.data() + declared.size(), length).ec != std::errc()) {
      length = UINT64_MAX;
    }
    if (chunked || length > kMaxBody) {
      reply(res, Text(413, "the request's body is larger than the page accepts\n"));
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto asset = [](const httplib::Request& req, httplib::Response& res) { reply(res, Site::Asset(req.path)); };
  http_->Get("/", asset);
  http_->Get("/index.html", asset);
  http_->Get("/page.js", asset);
  http_->Get("/page.css", asset);
  http_->Get("/api/world", [this](const httplib::Request&, httplib::Response& res) { reply(res, site_.World()); });
  http_->Get("/api/graph", [this](const httplib::Request& req, httplib::Response& res) {
    reply(res, site_.Graph(req.get_param_value("focus")));
  });
  http_->Get("/api/entities", [this](const httplib::Request& req, httplib::Response& res) {
    reply(res, site_.List(req.get_param_value("q"), req.get_param_value("status"), req.get_param_value("kind"),
                          req.get_param_value("limit")));
  });
  http_->Get("/api/entity", [this](const httplib::Request& req, httplib::Response& res) {
    reply(res, site_.Entity(req.get_param_value("ref")));
  });
  http_->Get("/api/series", [this](const httplib::Request& req, httplib::Response& res) {
    reply(res, site_.Series(req.get_param_value("ref"), base::Time::Now()));
  });
  // Everything else: a 404 that says what was asked for.
  http_->set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 404) reply(res, Text(404, "no such page: " + req.path + "\n"));
    if (res.status == 413) reply(res, Text(413, "the request's body is larger than the page accepts\n"));
    if (res.status == 400) reply(res, Text(400, "a request this server cannot read\n"));
  });
}

Server::~Server() { Stop(); }

base::Error Server::Start(const Listen& at) {
  host_ = at.host;
  if (at.port == 0) {
    port_ = http_->bind_to_any_port(at.host.c_str());
    if (port_ < 0) return base::Errorf("cannot listen on {}: no free port", at.host);
  } else {
    if (!http_->bind_to_port(at.host.c_str(), at.port)) {
      return base::Errorf("cannot listen on {}:{}: the port is taken (or the address is not this machine's)", at.host,
                          at.port);
    }
    port_ = at.port;
  }
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  return {};
}

std::string Server::Url() const {
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

void Server::Stop() {
  if (!thread_.joinable()) return;
  http_->stop();
  thread_.join();
}

}  // namespace web
