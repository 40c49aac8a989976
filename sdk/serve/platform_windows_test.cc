// The Windows side of the serving platform layer with real processes: the
// parent id from the process snapshot and the end of a plug-in whose parent
// has gone, and the console's interrupt raised with
// GenerateConsoleCtrlEvent. The processes are testdata/platform_helper.cc
// in its roles.
#include <windows.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace serve {
namespace {

using ::testing::HasSubstr;

// platform_helper.exe, beside this test.
std::string helperPath() {
  char self[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path(self, n);
  return path.substr(0, path.find_last_of("\\/") + 1) + "platform_helper.exe";
}

// The helper in one role, its standard output and standard error on pipes.
class helper {
 public:
  helper(const std::string& role, DWORD flags = 0) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_write = nullptr, err_write = nullptr;
    if (!::CreatePipe(&out_, &out_write, &inherit, 0) || !::CreatePipe(&err_, &err_write, &inherit, 0)) return;
    ::SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_, HANDLE_FLAG_INHERIT, 0);
    std::string command;
    command.append("\"").append(helperPath()).append("\" ").append(role);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &info)) {
      ::CloseHandle(info.hThread);
      process_ = info.hProcess;
    }
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
  }
  ~helper() {
    if (process_ != nullptr) {
      ::TerminateProcess(process_, 99);
      ::CloseHandle(process_);
    }
    ::CloseHandle(out_);
    ::CloseHandle(err_);
  }

  bool started() const { return process_ != nullptr; }

  // Standard output up to the next line feed.
  std::string Line() { return readFrom(out_, true); }
  // Standard error to its end: call once the helper and whatever it started
  // have ended.
  std::string Err() { return readFrom(err_, false); }

  // The exit code, or STILL_ACTIVE when the helper still runs after
  // `millis`.
  DWORD Wait(DWORD millis) {
    ::WaitForSingleObject(process_, millis);
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  static std::string readFrom(HANDLE pipe, bool line) {
    std::string text;
    char c;
    DWORD n = 0;
    while (::ReadFile(pipe, &c, 1, &n, nullptr) && n == 1) {
      if (line && c == '\n') break;
      text += c;
    }
    return text;
  }

  HANDLE process_ = nullptr;
  HANDLE out_ = nullptr;
  HANDLE err_ = nullptr;
};

// The snapshot names the process that started the watcher; when that one
// ends, Windows keeps its id in the snapshot, and the watcher must still
// notice and end with status 0.
TEST(ParentTest, TheParentIdIsTheStarterAndItsEndEndsTheWatcher) {
  helper parent("parent");
  ASSERT_TRUE(parent.started());
  std::istringstream line(parent.Line());
  unsigned long parent_id = 0, watcher_id = 0;
  long long reading = -2;
  ASSERT_TRUE(line >> parent_id >> watcher_id >> reading) << line.str();
  EXPECT_EQ(reading, static_cast<long long>(parent_id));

  HANDLE watcher = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(watcher_id));
  ASSERT_NE(watcher, nullptr) << "the watcher ended before its parent: " << ::GetLastError();
  EXPECT_EQ(parent.Wait(10000), 0u);
  // The watcher reads every 100 ms; it would give up with 3 after 30 s.
  ASSERT_EQ(::WaitForSingleObject(watcher, 10000), WAIT_OBJECT_0) << "the watcher outlived its parent";
  DWORD code = STILL_ACTIVE;
  ::GetExitCodeProcess(watcher, &code);
  ::CloseHandle(watcher);
  EXPECT_EQ(code, 0u);
}

// Both the console's Ctrl+C and its Ctrl+Break are counted and ignored;
// raised in a console of the helper's own, so that they reach nobody else.
// Wine (8.0) raises only Ctrl+C this way: GenerateConsoleCtrlEvent refuses
// Ctrl+Break there with ERROR_INVALID_HANDLE, which the helper reports, and
// then one interrupt is all there is to count.
TEST(InterruptTest, CtrlCAndCtrlBreakAreCountedAndIgnored) {
  helper h("interrupt", CREATE_NEW_CONSOLE);
  ASSERT_TRUE(h.started());
  EXPECT_EQ(h.Wait(20000), 0u);
  std::string err = h.Err();
  EXPECT_THAT(err, HasSubstr("[TRACE] serve: plugin received interrupt signal, ignoring: count=1\n"));
  if (err.find("Ctrl+Break could not be raised") == std::string::npos) {
    EXPECT_THAT(err, HasSubstr("[TRACE] serve: plugin received interrupt signal, ignoring: count=2\n"));
  }
}

// The same event without the catching ends the process, so the test above
// shows the catching and not an event that never came. Windows ends it with
// STATUS_CONTROL_C_EXIT; Wine's default handler ends it with status 0. The
// helper exits 7 if it survives, 10 if the event could not be raised.
TEST(InterruptTest, UncaughtCtrlCEndsTheProcess) {
  helper h("default", CREATE_NEW_CONSOLE);
  ASSERT_TRUE(h.started());
  DWORD code = h.Wait(20000);
  EXPECT_THAT(code, ::testing::AnyOf(DWORD(STATUS_CONTROL_C_EXIT), DWORD(0)));
}

}  // namespace
}  // namespace serve
