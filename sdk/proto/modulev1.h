// The generated messages and service of the module service protocol, under
// the short name the kit uses for them:
//
//   modulev1::InfoResponse resp;
//   modulev1::ModuleService::Service
#ifndef TELDRIX_SDK_PROTO_MODULEV1_H_
#define TELDRIX_SDK_PROTO_MODULEV1_H_

#ifdef _WIN32
// Windows's headers, which the RPC framework brings in, define
// SEVERITY_ERROR (winerror.h), a name the protocol's Severity enumeration
// has too. They are included here first, so that their include guards keep
// them from defining it again after it is dropped.
#include <grpc/support/port_platform.h>
#include <windows.h>
#undef SEVERITY_ERROR
#endif

#include "quorvane/module/v1/module.grpc.pb.h"
#include "quorvane/module/v1/module.pb.h"

namespace modulev1 = quorvane::module::v1;

#endif  // TELDRIX_SDK_PROTO_MODULEV1_H_
