#include <unicode/uchar.h>

#include <ostream>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"
#include "sdk/data/filter.h"

namespace data {

namespace internal {

namespace {

// Whether `text` could be misread as one term of the text form: empty, taken
// for (part of) an operator, broken UTF-8, or split or garbled by white space,
// quotes or invisible characters.
bool needsQuotes(std::string_view text) {
  if (text.empty()) return true;
  switch (text.front()) {
    case '"':
    case '!':
    case '=':
    case '<':
    case '>':
    case '~': return true;
  }
  while (!text.empty()) {
    base::DecodedRune d = base::DecodeRune(text);
    if (!d.valid) return true;
    if (d.rune == U'"' || u_isUWhiteSpace(static_cast<UChar32>(d.rune)) || !base::IsPrintable(d.rune)) {
      return true;
    }
    text.remove_prefix(static_cast<size_t>(d.size));
  }
  return false;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  if (needsQuotes(text)) {
    base::AppendQuoted(out, text);
  } else {
    out.append(text);
  }
}

std::string quote(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

}  // namespace internal

namespace {

// Appends one term of the form "label:" followed by the texts joined by ",".
template <typename List, typename TextOf>
void appendList(std::string& out, std::string_view label, const List& list, TextOf text_of) {
  if (list.empty()) return;
  if (!out.empty()) out += ' ';
  out += label;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += text_of(list[i]);
  }
}

// Starts a new term.
std::string& term(std::string& out) {
  if (!out.empty()) out += ' ';
  return out;
}

}  // namespace

std::string Filter::String() const {
  std::string out;
  appendList(out, "kind:", Kinds, [](const model::Kind& k) -> const std::string& { return k.str(); });
  appendList(out, "source:", Sources, [](const model::ModuleID& m) -> const std::string& { return m.str(); });
  appendList(out, "status:", Statuses, [](model::StatusLevel s) { return model::String(s); });
  appendList(out, "metric:", Metrics, [](const std::string& m) -> const std::string& { return m; });
  for (const model::EntityRef& ref : SameAs) {
    term(out) += "same_as:";
    internal::appendQuoted(out, ref.str());
  }
  for (const std::string& tag : Tags) {
    term(out) += '#';
    internal::appendQuoted(out, tag);
  }
  for (const Predicate& p : Attrs) {
    if (p.Op == "has") {
      term(out) += "has:";
      out += p.Key;
      continue;
    }
    term(out) += p.Key;
    out += p.Op.str();
    internal::appendQuoted(out, p.Value);
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Filter& f) { return os << f.String(); }

}  // namespace data
