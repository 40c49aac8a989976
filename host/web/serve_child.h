// For the tests that drive the real command: `teldrix-host serve` started
// as a child process on a free loopback port, its standard output read for
// the page's address, and stopped as Ctrl-C would stop it.
#ifndef TELDRIX_HOST_WEB_SERVE_CHILD_H_
#define TELDRIX_HOST_WEB_SERVE_CHILD_H_

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace web::testing {

// `s` as a URL's query value or fragment: everything but letters, digits
// and -_.~ percent-encoded.
inline std::string Encoded(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

class ServeChild {
 public:
  explicit ServeChild(std::string exe) : exe_(std::move(exe)) {}
  ~ServeChild() { Stop(); }

  // Starts `teldrix-host serve` with `config` on `listen` and waits for
  // the line that names the page's address. Its standard output and
  // standard error are read together.
  ::testing::AssertionResult Start(const std::string& config, const std::string& listen = "127.0.0.1:0") {
    int fds[2];
    if (pipe(fds) != 0) return ::testing::AssertionFailure() << "pipe";
    const char* argv[] = {exe_.c_str(), "serve", "--listen", listen.c_str(), config.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    int rc = posix_spawn(&pid_, exe_.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = -1;
      return ::testing::AssertionFailure() << "cannot start " << exe_;
    }
    out_ = fdopen(fds[0], "r");
    std::regex at("the page is at (http://[0-9.]+:[0-9]+/)");
    char line[4096];
    while (fgets(line, sizeof line, out_) != nullptr) {
      head += line;
      std::cmatch m;
      if (std::regex_search(line, m, at)) {
        url = m[1];
        // Keep reading, so that the host never blocks on a full pipe.
        reader_ = std::thread([this, f = out_] {
          char rest[4096];
          while (fgets(rest, sizeof rest, f) != nullptr) {
            std::lock_guard<std::mutex> lock(mu_);
            tail_ += rest;
          }
        });
        return ::testing::AssertionSuccess();
      }
    }
    return ::testing::AssertionFailure() << "teldrix-host serve ended without naming the page's address:\n" << head;
  }

  // Stops it with SIGINT; its exit status (128 + the signal when a signal
  // ended it), or -1 when it was not running.
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    if (out_ != nullptr) fclose(out_);
    out_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // What it wrote after the address; complete once stopped.
  std::string Tail() {
    std::lock_guard<std::mutex> lock(mu_);
    return tail_;
  }

  // Its resident memory (VmRSS) in KiB; -1 when unknown.
  long RssKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

  std::string url;   // "http://127.0.0.1:PORT/"
  std::string head;  // the output up to the address, that line included

 private:
  const std::string exe_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::thread reader_;
  std::mutex mu_;
  std::string tail_;
};

}  // namespace web::testing

#endif  // TELDRIX_HOST_WEB_SERVE_CHILD_H_
