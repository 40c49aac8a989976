// The kit's root: the names a module uses most, each the very same thing as
// the namespaced one it stands for.
#ifndef TELDRIX_SDK_SDK_H_
#define TELDRIX_SDK_SDK_H_

#include "sdk/data/ring.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/errors.h"
#include "sdk/model/value.h"
#include "sdk/module/capabilities.h"
#include "sdk/module/registry.h"
#include "sdk/secret_options.h"

namespace sdk {

using data::NewRing;
using model::Bool;
using model::NewEntityRef;
using model::Number;
using module::Capabilities;
using module::Register;

inline const base::Error& ErrNoMatch = model::ErrNoMatch;
inline const base::Error& ErrAmbiguous = model::ErrAmbiguous;

}  // namespace sdk

#endif  // TELDRIX_SDK_SDK_H_
