// A program for the Windows tests of the serving side's platform layer
// (platform_windows_test.cc), which start it in one of these roles:
//
//   platform_helper watch      watches its parent as serving does (every
//                              100 ms): prints the first reading of the
//                              parent id, exits 0 when the reading changes,
//                              3 when it has not changed after 30 s
//   platform_helper parent     starts "platform_helper watch", reads the
//                              watcher's first reading and prints its own
//                              id, the watcher's id and that reading; exits
//                              2 s later
//   platform_helper interrupt  ignores the console's interrupt as serving
//                              does, logging on standard error at trace
//                              level; raises Ctrl+C and Ctrl+Break on its
//                              console (saying on standard error when the
//                              system refused to raise Ctrl+Break) and exits
//                              0 if still running two seconds later
//   platform_helper default    raises Ctrl+C on its console without catching
//                              it; exits 7 should it survive
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "sdk/serve/interrupt.h"
#include "sdk/serve/log.h"
#include "sdk/serve/platform.h"
#include "sdk/serve/watch.h"

namespace {

int watch() {
  bool first = true;
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    serve::ExitNow(3);
  }).detach();
  serve::watchParent(
      [&first] {
        int64_t id = serve::ParentProcessID();
        if (first) {
          std::printf("%lld\n", static_cast<long long>(id));
          std::fflush(stdout);
          first = false;
        }
        return id;
      },
      std::chrono::milliseconds(100), [] { serve::ExitNow(0); });
  return 4;
}

int parent(const char* self) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return 5;
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::string command = std::string("\"") + self + "\" watch";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    return 6;
  }
  ::CloseHandle(write_end);
  std::string reading;
  char c;
  DWORD n = 0;
  while (::ReadFile(read_end, &c, 1, &n, nullptr) && n == 1 && c != '\n') reading += c;
  std::printf("%lu %lu %s\n", static_cast<unsigned long>(::GetCurrentProcessId()),
              static_cast<unsigned long>(info.dwProcessId), reading.c_str());
  std::fflush(stdout);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // Time for the test to take hold of the watcher before this process ends.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return 0;
}

int interrupt() {
  static serve::Logger log("serve", serve::Level::kTrace, serve::kStandardError);
  serve::IgnoreInterrupts(log);
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 10;
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
    std::fprintf(stderr, "Ctrl+Break could not be raised: error %lu\n", static_cast<unsigned long>(::GetLastError()));
  }
  // The handler runs on a thread of the system's; give it time, and still
  // running afterwards is the point.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return 0;
}

int unguarded() {
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 10;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return 7;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view role = argc > 1 ? argv[1] : "";
  if (role == "watch") return watch();
  if (role == "parent") return parent(argv[0]);
  if (role == "interrupt") return interrupt();
  if (role == "default") return unguarded();
  std::fprintf(stderr, "usage: platform_helper watch|parent|interrupt|default\n");
  return 2;
}
