/*
 * Builds and takes apart the text of entity references. Building checks the three parts and then
 * joins them, escaping the kind and the native ID. Parsing splits at the slashes first; a text
 * without '%' is done once its parts are valid, while any other is unescaped, built anew and
 * compared with the input. The accessors of EntityRef keep no parts and parse the text on each
 * call, except Module, which only cuts it at the first slash.
 */
#include "sdk/model/entity_ref.h"

#include <vector>

#include <fmt/format.h>

#include "base/format.h"
#include "sdk/model/errors.h"

namespace model {

namespace internal {

// The '%' has to be escaped as well, or a native ID "a%2Fb" would read back as "a/b"; it is
// written "a%252Fb".
void appendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    if (c == '%') {
      out += "%25";
    } else if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
}

std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s);
  return out;
}

// Decodes from left to right and never reads its own output again: "%252F" gives "%2F", not "/".
// `s` must not point into *out, which is cleared before `s` is read.
base::Error unescape(std::string_view s, std::string* out) {
  out->clear();
  if (s.find('%') == std::string_view::npos) {
    out->assign(s);
    return {};
  }
  out->reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '%') {
      *out += s[i++];
      continue;
    }
    std::string_view rest = s.substr(i);
    if (rest.starts_with("%25")) {
      *out += '%';
    } else if (rest.starts_with("%2F")) {
      *out += '/';
    } else {
      out->clear();
      // The position counts from the start of `s`, which for parseRef is one segment, not the
      // whole reference.
      return base::Errorf("bad escape at byte {}", i);
    }
    i += 3;
  }
  return {};
}

base::Error validRefParts(std::string_view instance, const model::Kind& kind, std::string_view native) {
  if (base::Error err = validInstance(instance)) return err;
  if (base::Error err = validTerm("kind", kind.str())) return err;
  if (native.empty()) return wrapSentinel(errRef, ": empty native id");
  return {};
}

}  // namespace internal

namespace {

using internal::errRef;
using internal::wrapSentinel;

base::Error wantThreeSegments(std::string_view s) {
  return wrapSentinel(errRef, fmt::format(" {}: want 3 segments", base::Quote(s)));
}

// The parts of a reference, unescaped.
struct RefParts {
  // A view into the parsed text, unlike the other two parts, so that text must outlive it.
  std::string_view instance;
  Kind kind;
  std::string native;
};

// References without '%' need no unescaping, and are canonical as soon as
// their three parts are valid.
base::Error parsePlainRef(std::string_view s, RefParts* parts) {
  size_t first = s.find('/');
  if (first == std::string_view::npos) return wantThreeSegments(s);
  size_t second = s.find('/', first + 1);
  // Exactly two slashes are accepted. In "prod/topic/orders" they are at 4 and 10, so the kind is
  // the 5 bytes from 5 and the native ID starts at 11.
  if (second == std::string_view::npos || s.find('/', second + 1) != std::string_view::npos) {
    return wantThreeSegments(s);
  }
  std::string_view instance = s.substr(0, first);
  Kind kind(s.substr(first + 1, second - first - 1));
  std::string_view native = s.substr(second + 1);
  if (base::Error err = internal::validRefParts(instance, kind, native)) return err;
  parts->instance = instance;
  parts->kind = std::move(kind);
  parts->native.assign(native);
  return {};
}

base::Error parseRef(std::string_view s, RefParts* parts) {
  if (s.find('%') == std::string_view::npos) return parsePlainRef(s, parts);

  // Split before unescaping: "prod/kafka%2Ftopic/orders" has three pieces here but would have four
  // if "%2F" were turned into a slash first.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(s.substr(start));
      break;
    }
    pieces.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
  if (pieces.size() != 3) return wantThreeSegments(s);

  std::string kind;
  std::string native;
  // Both pieces are decoded before either error is looked at, so that one message reports both.
  base::Error kindErr = internal::unescape(pieces[1], &kind);
  base::Error nativeErr = internal::unescape(pieces[2], &native);
  if (kindErr || nativeErr) {
    base::Error escapes = base::Join({kindErr, nativeErr});
    return base::Error::WithCauses(errRef.Text() + " " + base::Quote(s) + ": " + escapes.Text(), {errRef, escapes});
  }

  EntityRef built;
  if (base::Error err = NewEntityRef(pieces[0], Kind(kind), native, &built)) return err;
  // Rebuilding the text and comparing it byte by byte ensures that an accepted reference is the
  // spelling NewEntityRef gives.
  if (built.str() != s) {
    return wrapSentinel(errRef, fmt::format(" {}: not canonical (want {})", base::Quote(s), base::Quote(built.str())));
  }
  parts->instance = pieces[0];
  parts->kind = Kind(std::move(kind));
  parts->native = std::move(native);
  return {};
}

}  // namespace

base::Error AppendEntityRef(std::string& out, std::string_view instance, const model::Kind& kind,
                            std::string_view native) {
  // Checked before anything is written, which is what leaves `out` untouched on failure.
  if (base::Error err = internal::validRefParts(instance, kind, native)) return err;
  // An estimate, not a limit: the slashes take 2 of the 8 bytes and each escape 2 more, so beyond
  // three escapes the string may grow again. The views must not point into `out`, since growing
  // can move its buffer.
  out.reserve(out.size() + instance.size() + kind.str().size() + native.size() + 8);
  out.append(instance);
  out += '/';
  internal::appendEscaped(out, kind.str());
  out += '/';
  internal::appendEscaped(out, native);
  return {};
}

base::Error NewEntityRef(std::string_view instance, const model::Kind& kind, std::string_view native, EntityRef* ref) {
  std::string text;
  if (base::Error err = AppendEntityRef(text, instance, kind, native)) {
    *ref = EntityRef();
    return err;
  }
  *ref = EntityRef(std::move(text));
  return {};
}

base::Error ParseEntityRef(std::string_view s, ModuleID* instance, model::Kind* kind, std::string* native) {
  RefParts parts;
  base::Error err = parseRef(s, &parts);
  // Resetting the parts lets the lines below serve both outcomes: after a failure they write empty
  // values.
  if (err) parts = RefParts();
  if (instance != nullptr) *instance = ModuleID(parts.instance);
  if (kind != nullptr) *kind = std::move(parts.kind);
  if (native != nullptr) *native = std::move(parts.native);
  return err;
}

// The parts of a reference. An EntityRef is made only from a valid text (or
// is empty, when every part is empty), so parsing it again cannot fail.
std::string EntityRef::Instance() const {
  ModuleID instance;
  static_cast<void>(ParseEntityRef(str(), &instance, nullptr, nullptr));
  return instance.str();
}

model::Kind EntityRef::Kind() const {
  model::Kind kind;
  static_cast<void>(ParseEntityRef(str(), nullptr, &kind, nullptr));
  return kind;
}

std::string EntityRef::Native() const {
  std::string native;
  static_cast<void>(ParseEntityRef(str(), nullptr, nullptr, &native));
  return native;
}

// The empty reference fails too: it has no slash and so not three segments.
base::Error EntityRef::Validate() const { return ParseEntityRef(str(), nullptr, nullptr, nullptr); }

ModuleID EntityRef::Module() const {
  std::string_view s = str();
  // Without a slash, find gives npos and substr takes the whole text. For "prod" this returns
  // "prod", where Instance() returns an empty text because the parse fails.
  return ModuleID(s.substr(0, s.find('/')));
}

}  // namespace model
