// The list plumbing of the conversions: mapping a list element by element,
// and turning a list of one text type into a list of another.
#ifndef TELDRIX_SDK_WIRE_LISTS_H_
#define TELDRIX_SDK_WIRE_LISTS_H_

#include <string>
#include <type_traits>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

namespace wire {

// Appends one message to `out` for each element of `in`, in order, filled by
// `fn(element, message)`. Room for all of them is reserved first.
template <typename In, typename Out, typename Fn>
void mapSlice(const std::vector<In>& in, google::protobuf::RepeatedPtrField<Out>* out, Fn&& fn) {
  out->Reserve(out->size() + static_cast<int>(in.size()));
  for (const In& element : in) fn(element, out->Add());
}

// Messages to model records: one record per message, made by `fn(message)`.
// An empty list gives an empty result.
template <typename Out, typename In, typename Fn>
std::vector<Out> mapSlice(const google::protobuf::RepeatedPtrField<In>& in, Fn&& fn) {
  std::vector<Out> out;
  out.reserve(in.size());
  for (const In& element : in) out.push_back(fn(element));
  return out;
}

namespace internal {

template <typename T>
const std::string& textOf(const T& t) {
  if constexpr (std::is_same_v<T, std::string>) {
    return t;
  } else {
    return t.str();
  }
}

}  // namespace internal

// Model texts (std::string or one of the model's text types) to the wire's
// plain texts.
template <typename T>
void convertStrings(const std::vector<T>& in, google::protobuf::RepeatedPtrField<std::string>* out) {
  out->Reserve(out->size() + static_cast<int>(in.size()));
  for (const T& t : in) out->Add()->assign(internal::textOf(t));
}

// The wire's plain texts to a model text type (or std::string).
template <typename T>
std::vector<T> convertStrings(const google::protobuf::RepeatedPtrField<std::string>& in) {
  std::vector<T> out;
  out.reserve(in.size());
  for (const std::string& s : in) out.emplace_back(s);
  return out;
}

}  // namespace wire

#endif  // TELDRIX_SDK_WIRE_LISTS_H_
