// Entity references as the host and filters send them. A reference that
// parses prints back to the same text, its parts rebuild it, and parts that
// build a reference come back from it unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/errors.h"
#include "sdk/model/vocab.h"

namespace {

void checkParse(const std::string& text) {
  // The outputs start as "unset" so that a failed parse that leaves them alone can be told from
  // one that clears them.
  model::ModuleID instance("unset");
  model::Kind kind("unset");
  std::string native = "unset";
  base::Error err = model::ParseEntityRef(text, &instance, &kind, &native);
  // An EntityRef takes any text, valid or not, so it is built before the error is looked at; its
  // accessors and Validate must agree with the parser either way.
  model::EntityRef ref(text);
  if (err) {
    FUZZ_CHECK(instance.empty() && kind.empty() && native.empty(), "outputs kept after " + err.Text());
    FUZZ_CHECK(base::Is(err, model::internal::errRef) || base::Is(err, model::internal::errTerm), err.Text());
    FUZZ_CHECK(err.Text().starts_with("invalid entity ref") || err.Text().starts_with("invalid vocabulary term"),
               err.Text());
    FUZZ_CHECK(ref.Instance().empty() && ref.Kind().empty() && ref.Native().empty(), text);
    FUZZ_CHECK(!ref.Validate().ok(), text);
    return;
  }
  FUZZ_CHECK(instance.Validate().ok() && kind.Validate().ok() && !native.empty(), text);
  model::EntityRef built;
  // Comparing the rebuilt reference with the text rules out two spellings of one reference: the
  // second would parse but print back as the first.
  base::Error build_err = model::NewEntityRef(instance.str(), kind, native, &built);
  FUZZ_CHECK(build_err.ok(), build_err.Text());
  FUZZ_CHECK(built.str() == text, "prints back as " + built.str() + " from " + text);
  FUZZ_CHECK(ref.Validate().ok(), text);
  FUZZ_CHECK(ref.Instance() == instance.str() && ref.Kind() == kind && ref.Native() == native, text);
  FUZZ_CHECK(ref.Module() == instance, text);
}

void checkBuild(const std::string& instance, const std::string& kind, const std::string& native) {
  std::string back;
  // Escaping must be reversible for any bytes, so this comes before NewEntityRef and also covers
  // native parts of references that it refuses.
  FUZZ_CHECK(model::internal::unescape(model::internal::escape(native), &back).ok() && back == native, native);

  model::EntityRef ref(std::string("unset"));
  base::Error err = model::NewEntityRef(instance, model::Kind(kind), native, &ref);
  if (err) {
    // A refusal is a valid outcome, as instance and kind are arbitrary text, but it must have
    // cleared the "unset" that ref began with.
    FUZZ_CHECK(ref.empty(), err.Text());
    return;
  }
  model::ModuleID got_instance;
  model::Kind got_kind;
  std::string got_native;
  base::Error parse_err = model::ParseEntityRef(ref.str(), &got_instance, &got_kind, &got_native);
  FUZZ_CHECK(parse_err.ok(), ref.str() + ": " + parse_err.Text());
  FUZZ_CHECK(got_instance == instance && got_kind == kind && got_native == native, ref.str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkParse(std::string(reinterpret_cast<const char*>(data), size));
  // The provider starts again at the first byte, so one input serves both checks: whole as a
  // reference, then cut into three parts.
  FuzzedDataProvider in(data, size);
  std::string instance = in.ConsumeRandomLengthString(64);
  std::string kind = in.ConsumeRandomLengthString(64);
  checkBuild(instance, kind, in.ConsumeRemainingBytesAsString());
  return 0;
}
