// The error families of the domain model. Every failure a check of this
// namespace returns wraps one of the sentinels below, so that callers can
// sort failures with base::Is whatever context was added around them.
//
// The sentinels are made before any ordinary static object of the program,
// so a static object elsewhere may copy or wrap them.
#ifndef TELDRIX_SDK_MODEL_ERRORS_H_
#define TELDRIX_SDK_MODEL_ERRORS_H_

#include "base/error.h"

namespace model {

// "no entity in the world": for code that resolves references; nothing in the
// kit returns it itself.
extern const base::Error ErrNoMatch;
// "several entities that are not the same": likewise.
extern const base::Error ErrAmbiguous;

namespace internal {

// "invalid vocabulary term": kind and relation checks.
extern const base::Error errTerm;
// "invalid entity ref": reference, instance-name and native-ID checks.
extern const base::Error errRef;
// "invalid": the record checks (traffic, place, entity, edge).
extern const base::Error errInvalid;

// An error whose text is the sentinel's text followed by `rest`, wrapping the
// sentinel: the "%w ..." form of every check message.
base::Error wrapSentinel(const base::Error& sentinel, std::string rest);

}  // namespace internal
}  // namespace model

#endif  // TELDRIX_SDK_MODEL_ERRORS_H_
