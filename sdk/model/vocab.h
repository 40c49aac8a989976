// The vocabulary of the topology and the names of module instances.
//
// A term (Kind, Relation) is a name, or a namespace and a name joined by one
// '/': "host", "kafka/topic". Names and namespaces are non-empty and hold only
// lowercase ASCII letters, digits, '-' and '_'. A few terms form the core
// vocabulary that every module shares; modules are free to use namespaced
// terms of their own, and validation accepts any well-formed term.
//
// A ModuleID is the instance name under which the host configured a module:
// non-empty, of lowercase ASCII letters, digits, '-', '_' and '.'.
#ifndef TELDRIX_SDK_MODEL_VOCAB_H_
#define TELDRIX_SDK_MODEL_VOCAB_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "sdk/model/strong_text.h"

namespace model {

class Kind : public internal::StrongText<Kind> {
 public:
  using StrongText::StrongText;

  // Whether the whole term is one of the core kinds ("host", "service", ...);
  // a namespaced kind never is.
  bool IsCore() const;
  // The text before the first '/', or "" for a kind without namespace.
  std::string Namespace() const;
  // Fails, wrapping errTerm, unless the kind is a well-formed term.
  base::Error Validate() const;
};

class Relation : public internal::StrongText<Relation> {
 public:
  using StrongText::StrongText;

  // Whether the whole term is one of the core relations ("runs_on", ...).
  bool IsCore() const;
  std::string Namespace() const;
  // Fails, wrapping errTerm, unless the relation is a well-formed term.
  base::Error Validate() const;
};

class ModuleID : public internal::StrongText<ModuleID> {
 public:
  using StrongText::StrongText;

  // Fails, wrapping errRef, with "bad instance name" unless the name is valid.
  base::Error Validate() const;
};

namespace internal {

// True for the characters of names and namespaces: a-z, 0-9, '-', '_'.
constexpr bool isNameRune(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Checks a term; `what` ("kind" or "relation") names it in the message.
base::Error validTerm(std::string_view what, std::string_view s);
// Checks an instance name (also used for the kinds modules register under).
base::Error validInstance(std::string_view s);
// The text before the first '/', or "".
std::string_view termNamespace(std::string_view s);
bool isCoreKind(std::string_view s);
bool isCoreRelation(std::string_view s);

}  // namespace internal
}  // namespace model

template <>
struct std::hash<model::Kind> : model::internal::StrongTextHash<model::Kind> {};
template <>
struct std::hash<model::Relation> : model::internal::StrongTextHash<model::Relation> {};
template <>
struct std::hash<model::ModuleID> : model::internal::StrongTextHash<model::ModuleID> {};

#endif  // TELDRIX_SDK_MODEL_VOCAB_H_
