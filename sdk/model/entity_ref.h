// EntityRef: the canonical text reference of one entity,
//
//   instance "/" escape(kind) "/" escape(native ID)
//
// where escape replaces '%' with "%25" and '/' with "%2F" and changes nothing
// else. Instance prod, kind kafka/topic and native ID orders give
// prod/kafka%2Ftopic/orders. References travel as plain text to the host, in
// series and in filters, so one entity has exactly one reference text:
// ParseEntityRef refuses every other spelling.
#ifndef TELDRIX_SDK_MODEL_ENTITY_REF_H_
#define TELDRIX_SDK_MODEL_ENTITY_REF_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "sdk/model/strong_text.h"
#include "sdk/model/vocab.h"

namespace model {

class EntityRef : public internal::StrongText<EntityRef> {
 public:
  using StrongText::StrongText;

  // The parts as ParseEntityRef returns them; empty when the reference is
  // invalid. Each call parses the reference again.
  std::string Instance() const;
  model::Kind Kind() const;
  std::string Native() const;
  // The error of ParseEntityRef, or success.
  base::Error Validate() const;
  // The text before the first '/' (the whole text when there is none),
  // without any check: the cheap way to route by owner.
  ModuleID Module() const;
};

// Builds the canonical reference of an entity. On failure *ref is set to the
// empty reference and the error of the first failing check is returned
// (instance name, then kind, then "empty native id").
base::Error NewEntityRef(std::string_view instance, const Kind& kind, std::string_view native, EntityRef* ref);

// The text NewEntityRef builds, appended to `out`: for callers that build
// many references and keep one buffer. On failure `out` is left as it was.
base::Error AppendEntityRef(std::string& out, std::string_view instance, const Kind& kind, std::string_view native);

// Splits and checks a reference; kind and native ID come back unescaped. Any
// output pointer may be null. On failure all outputs are set empty.
base::Error ParseEntityRef(std::string_view s, ModuleID* instance, Kind* kind, std::string* native);

namespace internal {

// Checks the parts of a reference in order: instance, kind, native ID.
base::Error validRefParts(std::string_view instance, const model::Kind& kind, std::string_view native);
// '%' to "%25" and '/' to "%2F", in one pass.
std::string escape(std::string_view s);
void appendEscaped(std::string& out, std::string_view s);
// The inverse of escape; accepts exactly "%25" and "%2F" and fails on any
// other '%' with "bad escape at byte N".
base::Error unescape(std::string_view s, std::string* out);

}  // namespace internal
}  // namespace model

template <>
struct std::hash<model::EntityRef> : model::internal::StrongTextHash<model::EntityRef> {};

#endif  // TELDRIX_SDK_MODEL_ENTITY_REF_H_
