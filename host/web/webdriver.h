// For the browser tests: headless Chromium driven through chromedriver's
// WebDriver protocol (W3C), over HTTP with cpp-httplib. Answers are parsed
// with protobuf's JSON reader into google.protobuf.Value.
//
//   web::testing::Browser b;
//   ASSERT_TRUE(b.Start());
//   b.Go("http://127.0.0.1:8470/");
//   google::protobuf::Value v = b.Run("return document.title;");
//   b.Click(b.Find("return document.querySelector('#search');"));
#ifndef TELDRIX_HOST_WEB_WEBDRIVER_H_
#define TELDRIX_HOST_WEB_WEBDRIVER_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <httplib.h>

#include <gtest/gtest.h>

#include "host/web/json.h"

// POSIX leaves this declaration to the program. Start hands it to posix_spawn so that
// chromedriver, and the Chromium it launches, inherit the test's environment.
extern char** environ;

namespace web::testing {

// Both paths must be absolute: posix_spawn, unlike posix_spawnp, does not search PATH.
inline const char kChromium[] = "/usr/bin/chromium";
inline const char kChromedriver[] = "/usr/bin/chromedriver";

// `json` parsed; a null value when it is not JSON.
inline google::protobuf::Value ParseJson(const std::string& json) {
  // A failed parse may leave `v` partly filled. Setting the null member replaces whatever it held,
  // since the kinds of a Value share one oneof.
  google::protobuf::Value v;
  if (!google::protobuf::util::JsonStringToMessage(json, &v).ok()) v.set_null_value({});
  return v;
}

// Owns one chromedriver process and one session in it. Start must succeed before any other call
// except Stop, because the commands use `client_` unchecked and put `session_` in their path. Go
// and Run go through call(), which records a test failure when the driver answers with an error;
// Click and Type post directly and report by their result, leaving the verdict to the test. Not
// copyable, since two owners would end the same session and process.
class Browser {
 public:
  Browser() = default;
  ~Browser() { Stop(); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Starts chromedriver on a free port and opens a session of headless
  // Chromium with a window of `width` x `height`.
  ::testing::AssertionResult Start(int width = 1600, int height = 1000) {
    port_ = freePort();
    // Kept in a named string because `argv` holds a bare pointer into it until the spawn is done.
    std::string portArg = "--port=" + std::to_string(port_);
    const char* argv[] = {kChromedriver, portArg.c_str(), "--log-level=OFF", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to /dev/null so that the driver's chatter stays out of the
    // test's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, kChromedriver, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      // After a failed spawn the pid is unspecified; -1 keeps Stop from signalling some unrelated
      // process.
      pid_ = -1;
      return ::testing::AssertionFailure() << "cannot start " << kChromedriver;
    }
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_connection_timeout(2, 0);
    // Far longer than the connection timeout, because the driver answers a command only when it is
    // finished, such as a script that has returned.
    client_->set_read_timeout(120, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The spawn returns before chromedriver listens, so early requests get no answer at all. The
    // loop asks every 100 ms until the status reports ready, and fails once 30 seconds have
    // passed. The process is left running then, for Stop or the destructor to end.
    while (true) {
      auto r = client_->Get("/status");
      if (r && r->status == 200 && r->body.find("\"ready\":true") != std::string::npos) break;
      if (std::chrono::steady_clock::now() > end)
        return ::testing::AssertionFailure() << "chromedriver never got ready";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The flags fix what a page can depend on: the window size comes from the arguments, and a
    // scale factor of 1 makes one CSS pixel one pixel of a screenshot. --disable-dev-shm-usage
    // moves shared memory to temporary files, as /dev/shm is often tiny in containers.
    std::string caps = R"({"capabilities":{"alwaysMatch":{"browserName":"chrome","goog:chromeOptions":{"binary":)" +
                       Quote(kChromium) +
                       R"(,"args":["--headless=new","--no-sandbox","--disable-gpu","--disable-dev-shm-usage",)"
                       R"("--no-first-run","--disable-background-networking","--disable-component-update",)"
                       R"("--disable-sync","--hide-scrollbars","--force-device-scale-factor=1","--window-size=)" +
                       std::to_string(width) + "," + std::to_string(height) + R"("]}}}})";
    auto r = client_->Post("/session", caps, "application/json");
    if (!r || r->status != 200) {
      return ::testing::AssertionFailure() << "no session: " << (r ? r->body : "no answer from chromedriver");
    }
    google::protobuf::Value v = ParseJson(r->body);
    // The answer has the form {"value":{"sessionId":"...", ...}}. at() needs both keys to be
    // there, which is why the status is checked first.
    session_ = v.struct_value().fields().at("value").struct_value().fields().at("sessionId").string_value();
    return ::testing::AssertionSuccess();
  }

  void Stop() {
    // The session ends first, while the driver still runs to close its Chromium; only then is the
    // driver itself terminated. Clearing `session_` and `pid_` makes a second Stop do nothing, so
    // the destructor may follow an explicit call.
    if (!session_.empty() && client_) client_->Delete("/session/" + session_);
    session_.clear();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Waits for the exit so that no zombie process remains.
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  void Go(const std::string& url) { call("/url", "{\"url\":" + Quote(url) + "}"); }

  // Runs `script` (a function body) in the page with `args` (JSON array);
  // its return value.
  google::protobuf::Value Run(const std::string& script, const std::string& args = "[]") {
    // `args` goes in unquoted, as it is JSON already; the script reads its items as arguments[0],
    // arguments[1] and so on.
    return call("/execute/sync", "{\"script\":" + Quote(script) + ",\"args\":" + args + "}");
  }

  // Like Run, with a script that returns a string.
  std::string Text(const std::string& script, const std::string& args = "[]") {
    // A result that is not a string comes back as the empty string.
    return Run(script, args).string_value();
  }

  // The WebDriver id of the element `script` returns; empty without one.
  std::string Find(const std::string& script, const std::string& args = "[]") {
    google::protobuf::Value v = Run(script, args);
    if (!v.has_struct_value()) return "";
    // WebDriver returns an element as an object whose single key starts with "element-" and whose
    // value is the id. A null result, a plain value or an error object has no such key and ends as
    // the empty string.
    for (const auto& [key, id] : v.struct_value().fields()) {
      if (key.starts_with("element-")) return id.string_value();
    }
    return "";
  }

  // A real click on the element, where it is drawn.
  bool Click(const std::string& element) {
    // Find gives an empty id when nothing matched, so its result can be passed on unchecked and
    // simply fails here.
    if (element.empty()) return false;
    auto r = client_->Post("/session/" + session_ + "/element/" + element + "/click", "{}", "application/json");
    return r && r->status == 200;
  }

  // Types `text` into the element.
  bool Type(const std::string& element, const std::string& text) {
    // Typing adds to what a text field already holds; the field is not cleared first.
    auto r = client_->Post("/session/" + session_ + "/element/" + element + "/value", "{\"text\":" + Quote(text) + "}",
                           "application/json");
    return r && r->status == 200;
  }

  // Waits until `script` returns true, at most `limit`.
  ::testing::AssertionResult Until(const std::string& script, std::chrono::seconds limit, const std::string& what,
                                   const std::string& args = "[]") {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      // Only a JSON true ends the wait: a number, a string or an element counts as false. The
      // script runs before the clock is looked at, so it runs at least once even with a limit of
      // zero. One that throws records a test failure in each round through call(), so it should
      // cope with elements that are not there yet.
      if (Run(script, args).bool_value()) return ::testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() > end) {
        return ::testing::AssertionFailure() << "gave up waiting for " << what << "; the page:\n"
                                             << Text("return document.body.innerText;");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  // A PNG of the window, written to `path`.
  bool Screenshot(const std::string& path) {
    google::protobuf::Value v = ParseJson(get("/screenshot"));
    // Without an answer get() returns an empty string, which parses to null and ends here.
    if (!v.has_struct_value()) return false;
    std::string png;
    if (!decode64(v.struct_value().fields().at("value").string_value(), &png)) return false;
    std::ofstream(path, std::ios::binary) << png;
    return true;
  }

 private:
  // A port free just now (chromedriver takes no port 0).
  static int freePort() {
    // Binding to port 0, left by the zeroed address, lets the kernel choose a port; getsockname
    // reads which one, and closing the socket gives it up for chromedriver to bind. The result is
    // -1 if either step fails.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0) {
      port = ntohs(at.sin_port);
    }
    close(fd);
    return port;
  }

  std::string get(const std::string& path) {
    auto r = client_->Get("/session/" + session_ + path);
    return r ? r->body : "";
  }

  google::protobuf::Value call(const std::string& path, const std::string& body) {
    auto r = client_->Post("/session/" + session_ + path, body, "application/json");
    // No answer, or one without a "value" member, gives an unset Value, which reads as false,
    // empty string or no struct in the callers.
    if (!r) return {};
    google::protobuf::Value v = ParseJson(r->body);
    if (!v.has_struct_value() || !v.struct_value().fields().contains("value")) return {};
    google::protobuf::Value value = v.struct_value().fields().at("value");
    // Errors carry a "value" too, an object that describes them, and that object is returned.
    // ADD_FAILURE marks the test as failed but lets it run on.
    if (r->status != 200) ADD_FAILURE() << "WebDriver " << path << ": " << r->body.substr(0, 2000);
    return value;
  }

  static bool decode64(const std::string& in, std::string* out) {
    static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int bits = 0, have = 0;
    for (char c : in) {
      if (c == '=') break;
      size_t at = abc.find(c);
      if (at == std::string::npos) return false;
      // Each character adds six bits at the low end, and a byte is taken whenever eight are
      // waiting. For "TWFu", T (19) and W (22) give 1238 with 12 bits; shifted right by 4 that is
      // 77, 'M', and 4 bits wait for the next character. Bits already used stay above, where the
      // mask drops them.
      bits = (bits << 6) | int(at);
      have += 6;
      if (have >= 8) {
        have -= 8;
        out->push_back(char((bits >> have) & 0xFF));
      }
    }
    return true;
  }

  // Above zero only while there is a child process to stop.
  pid_t pid_ = -1;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
  // Empty while no session is open.
  std::string session_;
};

}  // namespace web::testing

#endif  // TELDRIX_HOST_WEB_WEBDRIVER_H_
