/*
 * Keeps the text in a shared immutable string that only Reveal hands out; the YAML and stream
 * forms write the redacted marker.
 */
#include "sdk/secret/secret.h"

#include <utility>

namespace secret {

namespace {
const std::string kNoText;
}  // namespace

// An empty text is still held, so Secret("") is not empty() although it reveals "".
Secret::Secret(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

const std::string& Secret::Reveal() const { return text_ ? *text_ : kNoText; }

yaml::Node Secret::MarshalYAML() const {
  yaml::Node node;
  node.kind = yaml::kScalar;
  node.tag = "!!str";
  node.value = std::string(kRedacted);
  return node;
}

std::ostream& operator<<(std::ostream& os, const Secret& s) { return os << Secret::kRedacted; }

}  // namespace secret
