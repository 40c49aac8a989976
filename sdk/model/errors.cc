#include "sdk/model/errors.h"

#include <utility>

namespace model {

// Made before ordinary static objects so that other files may wrap them in
// their own static initialisers.
__attribute__((init_priority(1000))) const base::Error ErrNoMatch = base::Error::New("no entity in the world");
__attribute__((init_priority(1000))) const base::Error ErrAmbiguous =
    base::Error::New("several entities that are not the same");

namespace internal {

__attribute__((init_priority(1000))) const base::Error errTerm = base::Error::New("invalid vocabulary term");
__attribute__((init_priority(1000))) const base::Error errRef = base::Error::New("invalid entity ref");
__attribute__((init_priority(1000))) const base::Error errInvalid = base::Error::New("invalid");

base::Error wrapSentinel(const base::Error& sentinel, std::string rest) {
  return base::Error::WithCauses(sentinel.Text() + rest, {sentinel});
}

}  // namespace internal
}  // namespace model
