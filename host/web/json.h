// A small writer of JSON text for the page's data: objects and arrays are
// opened and closed in order, and commas fall where they belong.
//
//   web::Json j;
//   j.Open('{');
//   j.Key("name").String("local");
//   j.Key("count").Number(3);
//   j.Close('}');
//   std::string text = j.Take();  // {"name":"local","count":3}
#ifndef TELDRIX_HOST_WEB_JSON_H_
#define TELDRIX_HOST_WEB_JSON_H_

#include <string>
#include <string_view>
#include <vector>

namespace web {

class Json {
 public:
  // '{' or '['.
  Json& Open(char bracket);
  // '}' or ']'.
  Json& Close(char bracket);
  // The key of the next member of an object.
  Json& Key(std::string_view key);
  Json& String(std::string_view s);
  // Not-a-number and infinities, which JSON cannot hold, become null.
  Json& Number(double n);
  Json& Bool(bool b);
  Json& Null();
  // Text that already is JSON.
  Json& Raw(std::string_view json);

  std::string Take() { return std::move(out_); }

 private:
  void value();

  std::string out_;
  // Per open bracket: whether it holds a member already.
  std::vector<bool> filled_;
  bool afterKey_ = false;
};

// `s` as a JSON string literal, quotes included.
std::string Quote(std::string_view s);

}  // namespace web

#endif  // TELDRIX_HOST_WEB_JSON_H_
