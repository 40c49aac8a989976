// The few operating-system facilities the serving side needs, behind one
// face: platform_posix.cc serves Linux and the other POSIX systems,
// platform_windows.cc serves Windows.
#ifndef TELDRIX_SDK_SERVE_PLATFORM_H_
#define TELDRIX_SDK_SERVE_PLATFORM_H_

#include <cstdint>
#include <ctime>
#include <string_view>

namespace serve {

// The id of the process that created this one, as the system records it now;
// -1 when it cannot be read.
int64_t ParentProcessID();

// The wall-clock reading of `t` in the local zone, and that zone's offset east
// of UTC in seconds.
void LocalTime(std::time_t t, std::tm* local, long* zone_offset_seconds);

// A duplicate of the standard error descriptor, which stays pointed where
// standard error was at the time of the call; -1 when it cannot be made.
int DuplicateStandardError();

// Writes all of `bytes` to descriptor `fd`, retrying after interruptions;
// false when the write fails.
bool WriteAll(int fd, std::string_view bytes);

// Writes a trace of the calling thread's stack to descriptor `fd`.
void WriteStackTrace(int fd);

// True when a TCP listener could be bound at 127.0.0.1:`port` at this moment
// (the probe's socket is closed again). Port 0, which asks the system for any
// free port, always can; ports outside 0..65535 never can.
bool LoopbackPortFree(int64_t port);

// Ends the process at once with `status`, without running destructors or
// exit handlers.
[[noreturn]] void ExitNow(int status);

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_PLATFORM_H_
