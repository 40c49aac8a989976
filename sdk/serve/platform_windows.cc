// The Windows side of the platform layer.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <io.h>
#include <windows.h>
#include <tlhelp32.h>
#include <dbghelp.h>

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/serve/platform.h"

namespace serve {

namespace {

// The C runtime opens the standard streams in text mode, which writes a
// carriage return before every line feed. The handshake line and the log
// lines end in a line feed alone, as everywhere: both streams are binary
// from the start of any program that serves.
const bool standard_streams_binary = [] {
  ::_setmode(kStandardOutput, _O_BINARY);
  ::_setmode(kStandardError, _O_BINARY);
  return true;
}();

// Whether the process `pid` still runs and was started before this one.
// Windows keeps a process's parent id in the snapshot after the parent has
// ended, and may give that id to a process started later; the id alone
// would never change, and the parent's end would go unnoticed.
bool parentStillRuns(DWORD pid) {
  HANDLE parent = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (parent == nullptr) {
    // Not ours to look at (another user's process, a protected one): it runs.
    return ::GetLastError() == ERROR_ACCESS_DENIED;
  }
  bool runs = ::WaitForSingleObject(parent, 0) == WAIT_TIMEOUT;
  FILETIME parent_created, self_created, unused[3];
  if (runs && ::GetProcessTimes(parent, &parent_created, &unused[0], &unused[1], &unused[2]) &&
      ::GetProcessTimes(::GetCurrentProcess(), &self_created, &unused[0], &unused[1], &unused[2])) {
    runs = ::CompareFileTime(&parent_created, &self_created) <= 0;
  }
  ::CloseHandle(parent);
  return runs;
}

}  // namespace

int64_t ParentProcessID() {
  // The parent id lives in the process snapshot's entry of this process.
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  DWORD self = ::GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  int64_t parent = -1;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = int64_t(entry.th32ParentProcessID);
      break;
    }
  }
  ::CloseHandle(snapshot);
  // A parent that has ended reads as 0, the id of no process that can start
  // another, as an orphan's parent changes on POSIX systems.
  if (parent > 0 && !parentStillRuns(DWORD(parent))) return 0;
  return parent;
}

void LocalTime(std::time_t t, std::tm* local, long* zone_offset_seconds) {
  ::localtime_s(local, &t);
  std::tm utc{};
  ::gmtime_s(&utc, &t);
  // The offset is the difference of the two readings taken as the same zone.
  utc.tm_isdst = local->tm_isdst;
  *zone_offset_seconds = long(std::difftime(std::mktime(local), std::mktime(&utc)));
}

int DuplicateStandardError() { return ::_dup(kStandardError); }
int DuplicateStandardOutput() {
  int fd = ::_dup(kStandardOutput);
  // Binary, as standard output itself: the handshake line goes through it.
  if (fd >= 0) ::_setmode(fd, _O_BINARY);
  return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    unsigned chunk = bytes.size() > 1u << 20 ? 1u << 20 : unsigned(bytes.size());
    int n = ::_write(fd, bytes.data(), chunk);
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

void WriteStackTrace(int fd) {
  void* frames[64];
  USHORT n = ::CaptureStackBackTrace(0, 64, frames, nullptr);
  for (USHORT i = 0; i < n; ++i) {
    char line[64];
    int len = std::snprintf(line, sizeof(line), "  %p\n", frames[i]);
    if (len > 0) WriteAll(fd, std::string_view(line, size_t(len)));
  }
}

bool LoopbackPortFree(int64_t port) {
  if (port == 0) return true;
  if (port < 0 || port > 65535) return false;
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return false;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  // Exclusive use, so that the probe fails on a port another listener holds.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(u_short(port));
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(s, 1) == 0;
  ::closesocket(s);
  return ok;
}

namespace {

base::Error crtError(std::string_view what) { return base::Errorf("{}: {}", what, std::strerror(errno)); }

base::Error windowsError(std::string_view what) {
  return base::Errorf("{}: winapi error #{}", what, unsigned(::GetLastError()));
}

// Released once per caught interrupt; WaitInterrupt takes one each time.
HANDLE interrupt_semaphore = nullptr;

// The system calls this on a thread of its own for every console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // close, log-off, shutdown
  ::ReleaseSemaphore(interrupt_semaphore, 1, nullptr);
  return TRUE;
}

}  // namespace

base::Error MakePipe(int* read_fd, int* write_fd) {
  int fds[2];
  if (::_pipe(fds, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0) return crtError("pipe");
  *read_fd = fds[0];
  *write_fd = fds[1];
  return {};
}

base::Error ReadSome(int fd, char* buf, size_t cap, size_t* n) {
  unsigned chunk = cap > (1u << 30) ? (1u << 30) : unsigned(cap);
  int got = ::_read(fd, buf, chunk);
  if (got < 0) {
    // A pipe whose writers have all gone reads as the end of the file.
    if (errno == EPIPE) {
      *n = 0;
      return {};
    }
    return crtError("read");
  }
  *n = size_t(got);
  return {};
}

base::Error RedirectStandardStream(int fd, int target) {
  std::FILE* stream = target == kStandardOutput ? stdout : stderr;
  std::fflush(stream);
  if (::_dup2(fd, target) != 0) return crtError("dup2");
  // Code that writes to the standard handles directly, not through the C
  // runtime's descriptors, must land in the pipe too.
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(target));
  DWORD which = target == kStandardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  if (handle == INVALID_HANDLE_VALUE || !::SetStdHandle(which, handle)) return windowsError("SetStdHandle");
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return {};
}

void CloseDescriptor(int fd) {
  if (fd >= 0) ::_close(fd);
}

base::Error CatchInterrupts() {
  if (interrupt_semaphore == nullptr) {
    interrupt_semaphore = ::CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    if (interrupt_semaphore == nullptr) return windowsError("CreateSemaphore");
  }
  if (!::SetConsoleCtrlHandler(onConsoleEvent, TRUE)) return windowsError("SetConsoleCtrlHandler");
  return {};
}

void WaitInterrupt() { ::WaitForSingleObject(interrupt_semaphore, INFINITE); }

void ExitNow(int status) { ::_exit(status); }

}  // namespace serve
