// The guard and the error mapping that every call into a module goes through.
#ifndef TELDRIX_SDK_SERVE_GUARD_H_
#define TELDRIX_SDK_SERVE_GUARD_H_

#include <functional>
#include <string>

#include <grpcpp/support/status.h>

#include "base/error.h"

namespace serve {

// Runs `op` and returns its error. A failure escaping `op` (any exception)
// does not end the process: "panic: <description>", a line feed and a trace
// of the calling thread's stack go to the standard error descriptor, and the
// guard returns an error "panic: <description>".
base::Error guard(const std::function<base::Error()>& op);

// The description of the exception being handled: what() for a standard
// exception, the text for a thrown string, otherwise the thrown type's name.
// Call it only inside a catch block.
std::string describeCurrentException();

// Maps an error to the status the RPC framework reports: success to OK; an
// error that carries a status code, itself or through any error it wraps,
// to that code with the error's whole text; anything else to UNKNOWN (2)
// with the error's text. A carried code that is no failure code (0, or
// outside the framework's range) also becomes UNKNOWN, so that a failure is
// never reported as success.
grpc::Status failed(const base::Error& err);

// The answer to a call whose capability the module lacks: UNIMPLEMENTED (12),
// "the module does not offer <what>".
grpc::Status refuse(std::string_view what);

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_GUARD_H_
