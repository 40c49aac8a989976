// The Windows side of the platform layer.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <io.h>
#include <windows.h>
#include <tlhelp32.h>
#include <dbghelp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sdk/serve/platform.h"

namespace serve {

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

void ExitNow(int status) { ::_exit(status); }

}  // namespace serve
