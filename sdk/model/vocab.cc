/*
 * Checks terms and instance names and answers questions about the core vocabulary. The methods of
 * Kind, Relation and ModuleID only pass their text to the internal functions, which hold the
 * rules. Failures wrap errTerm or errRef, so callers can test for the cause without reading the
 * message. Validation never consults the core lists.
 */
#include "sdk/model/vocab.h"

#include <algorithm>
#include <array>

#include "base/format.h"
#include "sdk/model/errors.h"

namespace model {

namespace internal {
namespace {

// Keep the size in step with the entries. A size too large still compiles and pads the array with
// empty views, which would make the empty string a core kind.
constexpr std::array<std::string_view, 16> kCoreKinds = {
    "host",  "service", "container", "pod",     "node",   "cluster", "database", "table",
    "queue", "disk",    "interface", "process", "person", "team",    "repo",     "alert",
};

constexpr std::array<std::string_view, 7> kCoreRelations = {
    "runs_on", "depends_on", "talks_to", "member_of", "owns", "parent_of", "same_as",
};

bool allNameRunes(std::string_view piece) {
  // Bytes of multi-byte UTF-8 characters are all above 0x7f, so every
  // non-ASCII character fails here as a whole.
  return std::all_of(piece.begin(), piece.end(), isNameRune);
}

}  // namespace

base::Error validTerm(std::string_view what, std::string_view s) {
  // A second slash is looked for first, so "a/b/c" and even "//" get the namespace message and not
  // the one about characters.
  size_t slash = s.find('/');
  if (slash != std::string_view::npos && s.find('/', slash + 1) != std::string_view::npos) {
    return wrapSentinel(errTerm, fmt::format(": {} {} has more than one namespace", what, base::Quote(s)));
  }
  bool ok;
  if (slash == std::string_view::npos) {
    // The explicit empty test is needed because all_of is true for an empty range.
    ok = !s.empty() && allNameRunes(s);
  } else {
    // For "kafka/topic" the slash is at 5, giving "kafka" and "topic"; "kafka/" leaves an empty
    // name and fails.
    std::string_view ns = s.substr(0, slash);
    std::string_view name = s.substr(slash + 1);
    ok = !ns.empty() && !name.empty() && allNameRunes(ns) && allNameRunes(name);
  }
  if (!ok) {
    return wrapSentinel(errTerm,
                        fmt::format(": {} {} (want lowercase letters, digits, '-', '_')", what, base::Quote(s)));
  }
  return {};
}

base::Error validInstance(std::string_view s) {
  bool ok = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isNameRune(c) || c == '.'; });
  if (!ok) return wrapSentinel(errRef, ": bad instance name " + base::Quote(s));
  return {};
}

// The result is a view into the caller's text and must not outlive it; the Namespace methods copy
// it into a string for that reason.
std::string_view termNamespace(std::string_view s) {
  size_t slash = s.find('/');
  return slash == std::string_view::npos ? std::string_view() : s.substr(0, slash);
}

bool isCoreKind(std::string_view s) { return std::find(kCoreKinds.begin(), kCoreKinds.end(), s) != kCoreKinds.end(); }

bool isCoreRelation(std::string_view s) {
  return std::find(kCoreRelations.begin(), kCoreRelations.end(), s) != kCoreRelations.end();
}

}  // namespace internal

bool Kind::IsCore() const { return internal::isCoreKind(str()); }

std::string Kind::Namespace() const { return std::string(internal::termNamespace(str())); }

base::Error Kind::Validate() const { return internal::validTerm("kind", str()); }

bool Relation::IsCore() const { return internal::isCoreRelation(str()); }

std::string Relation::Namespace() const { return std::string(internal::termNamespace(str())); }

base::Error Relation::Validate() const { return internal::validTerm("relation", str()); }

base::Error ModuleID::Validate() const { return internal::validInstance(str()); }

}  // namespace model
