/*
 * Turns whatever goes wrong inside a module call into a value the RPC layer can send back. An
 * exception thrown by an operation is described by its type, written with a stack trace to
 * standard error and returned as an ordinary error. A second step maps such errors to gRPC
 * statuses, so a caught panic, which carries no status code, reaches the host as UNKNOWN.
 */
#include "sdk/serve/guard.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "sdk/serve/platform.h"

namespace serve {

namespace {

std::string demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter; if it fails, the
  // raw type name is used.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

std::string describeCurrentException() {
  try {
    // Rethrowing lets the handlers below sort the active exception by type; with none active, this
    // would terminate the process.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s == nullptr ? std::string("null") : std::string(s);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type == nullptr ? std::string("unknown failure") : "exception of type " + demangle(type->name());
  }
}

base::Error guard(const std::function<base::Error()>& op) {
  try {
    return op();
  } catch (abi::__forced_unwind&) {
    throw;  // a thread being cancelled must go on unwinding
  } catch (...) {
    std::string description = describeCurrentException();
    // Written in one piece before the trace, so that the first line reads
    // whole even when another thread writes to the same descriptor.
    WriteAll(kStandardError, fmt::format("panic: {}\n", description));
    WriteStackTrace(kStandardError);
    return base::Error::New("panic: " + description);
  }
}

grpc::Status failed(const base::Error& err) {
  if (err.ok()) return grpc::Status::OK;
  std::optional<int> code = base::StatusCode(err);
  // UNAUTHENTICATED is the highest gRPC code, 16: a carried 5 goes through as NOT_FOUND, while 0
  // and 99 fall to UNKNOWN.
  if (code && *code > 0 && *code <= grpc::StatusCode::UNAUTHENTICATED) {
    return grpc::Status(grpc::StatusCode(*code), err.Text());
  }
  return grpc::Status(grpc::StatusCode::UNKNOWN, err.Text());
}

grpc::Status refuse(std::string_view what) {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, fmt::format("the module does not offer {}", what));
}

}  // namespace serve
