// The generated messages and service of the module service protocol, under
// the short name the kit uses for them:
//
//   modulev1::InfoResponse resp;
//   modulev1::ModuleService::Service
#ifndef TELDRIX_SDK_PROTO_MODULEV1_H_
#define TELDRIX_SDK_PROTO_MODULEV1_H_

#include "quorvane/module/v1/module.grpc.pb.h"
#include "quorvane/module/v1/module.pb.h"

namespace modulev1 = quorvane::module::v1;

#endif  // TELDRIX_SDK_PROTO_MODULEV1_H_
