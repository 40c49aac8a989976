#include "host/web/server.h"

// httplib.h brings the platform's socket headers (inet_pton and friends).
#include <httplib.h>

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

void reply(httplib::Response& res, const Answer& a) {
  res.status = a.status;
  res.set_content(a.body, a.type.c_str());
  // The page always wants the world as it is now.
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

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
  auto asset = [](const httplib::Request& req, httplib::Response& res) { reply(res, Site::Asset(req.path)); };
  http_->Get("/", asset);
  http_->Get("/index.html", asset);
  http_->Get("/page.js", asset);
  http_->Get("/page.css", asset);
  http_->Get("/api/world", [this](const httplib::Request&, httplib::Response& res) { reply(res, site_.World()); });
  http_->Get("/api/graph.svg",
             [this](const httplib::Request&, httplib::Response& res) { reply(res, site_.Graph()); });
  http_->Get("/api/entity", [this](const httplib::Request& req, httplib::Response& res) {
    reply(res, site_.Entity(req.get_param_value("ref")));
  });
  http_->Get("/api/series", [this](const httplib::Request& req, httplib::Response& res) {
    reply(res, site_.Series(req.get_param_value("ref"), base::Time::Now()));
  });
  // Everything else: a 404 that says what was asked for.
  http_->set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.status == 404 && res.body.empty()) reply(res, Text(404, "no such page: " + req.path + "\n"));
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
      return base::Errorf("cannot listen on {}:{}: the port is taken or the address is not this machine's", at.host,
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
