// The few operating-system facilities the serving side needs, behind one
// face: platform_posix.cc serves Linux and the other POSIX systems,
// platform_windows.cc serves Windows.
#ifndef TELDRIX_SDK_SERVE_PLATFORM_H_
#define TELDRIX_SDK_SERVE_PLATFORM_H_

#include <cstdint>
#include <ctime>
#include <string_view>

#include "base/error.h"

namespace serve {

// The id of the process that created this one, as the system records it now;
// -1 when it cannot be read. On Windows, which keeps the id after the parent
// has ended, 0 once no process of that id started before this one runs.
int64_t ParentProcessID();

// The wall-clock reading of `t` in the local zone, and that zone's offset east
// of UTC in seconds.
void LocalTime(std::time_t t, std::tm* local, long* zone_offset_seconds);

// A duplicate of the standard error descriptor, which stays pointed where
// standard error was at the time of the call; -1 when it cannot be made.
int DuplicateStandardError();
// The same for standard output.
int DuplicateStandardOutput();

// Writes all of `bytes` to descriptor `fd`, retrying after interruptions;
// false when the write fails.
bool WriteAll(int fd, std::string_view bytes);

// Writes a trace of the calling thread's stack to descriptor `fd`.
void WriteStackTrace(int fd);

// True when a TCP listener could be bound at 127.0.0.1:`port` at this moment
// (the probe's socket is closed again). Port 0, which asks the system for any
// free port, always can; ports outside 0..65535 never can.
bool LoopbackPortFree(int64_t port);

// An anonymous pipe. Both descriptors stay out of child processes.
base::Error MakePipe(int* read_fd, int* write_fd);

// Reads between 1 and `cap` bytes from `fd` into `buf`, retrying after
// interruptions; *n = 0 at the end of the file.
base::Error ReadSome(int fd, char* buf, size_t cap, size_t* n);

// Points the standard descriptor `target` (kStandardOutput or
// kStandardError) at what `fd` refers to, also for the parts of the system
// that know the standard streams by another name (the standard handles of
// Windows, the C library's own streams). `fd` itself stays open.
base::Error RedirectStandardStream(int fd, int target);

void CloseDescriptor(int fd);

// From now on the console's interrupt (SIGINT; on Windows Ctrl+C and
// Ctrl+Break) no longer ends the process: each one is kept for
// WaitInterrupt. Other console events keep their default handling.
base::Error CatchInterrupts();

// Waits for the next interrupt caught since CatchInterrupts.
void WaitInterrupt();

// Ends the process at once with `status`, without running destructors or
// exit handlers.
[[noreturn]] void ExitNow(int status);

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_PLATFORM_H_
