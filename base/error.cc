/*
 * Builds errors as shared pointers to immutable nodes that form a tree through their causes;
 * success is the null pointer. Wrap and Join add a node on top, while Is and StatusCode search the
 * tree depth first. Because comparison is by pointer, copies of an error match each other but
 * equal texts do not.
 */
#include "base/error.h"

namespace base {

namespace {
// Text and Causes return references, so success needs objects that outlive the call.
const std::string kEmptyText;
const std::vector<Error> kNoCauses;
}  // namespace

Error Error::New(std::string text) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), {}, std::nullopt}));
}

Error Error::WithCauses(std::string text, std::vector<Error> causes) {
  // Keeps successes out of the tree, so a search for success inside a failure finds nothing.
  std::erase_if(causes, [](const Error& e) { return e.ok(); });
  return Error(std::make_shared<const Impl>(Impl{std::move(text), std::move(causes), std::nullopt}));
}

Error Error::WithStatus(int code, std::string text) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), {}, code}));
}

const std::string& Error::Text() const { return impl_ ? impl_->text : kEmptyText; }

const std::vector<Error>& Error::Causes() const { return impl_ ? impl_->causes : kNoCauses; }

std::optional<int> Error::OwnStatus() const { return impl_ ? impl_->status : std::nullopt; }

Error Wrap(std::string_view prefix, const Error& cause) {
  if (cause.ok()) return cause;
  std::string text(prefix);
  text += cause.Text();
  return Error::WithCauses(std::move(text), {cause});
}

Error Join(const std::vector<Error>& errors) {
  std::vector<Error> failures;
  for (const Error& e : errors) {
    if (!e.ok()) failures.push_back(e);
  }
  if (failures.empty()) return Error();
  // Returned unwrapped, so it keeps its identity and compares equal to the original.
  if (failures.size() == 1) return failures.front();
  std::string text;
  for (const Error& e : failures) {
    if (!text.empty()) text += '\n';
    text += e.Text();
  }
  // The loop above reads the texts first, since this moves the errors away.
  return Error::WithCauses(std::move(text), std::move(failures));
}

bool Is(const Error& err, const Error& target) {
  if (err == target) return true;
  for (const Error& cause : err.Causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

std::optional<int> StatusCode(const Error& err) {
  // An error's own code hides those of its causes; otherwise the first cause that yields one
  // decides.
  if (auto own = err.OwnStatus()) return own;
  for (const Error& cause : err.Causes()) {
    if (auto code = StatusCode(cause)) return code;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, const Error& err) { return os << err.Text(); }

}  // namespace base
