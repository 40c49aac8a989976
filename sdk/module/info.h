// What a module says about itself.
#ifndef TELDRIX_SDK_MODULE_INFO_H_
#define TELDRIX_SDK_MODULE_INFO_H_

#include <string>

namespace module {

struct Info {
  // The module kind, such as "kafka"; the module registers its factory under
  // the same word.
  std::string Kind;
  // The module's own version, such as "1".
  std::string Version;
  // One line for the user.
  std::string Description;

  friend bool operator==(const Info&, const Info&) = default;
};

}  // namespace module

#endif  // TELDRIX_SDK_MODULE_INFO_H_
