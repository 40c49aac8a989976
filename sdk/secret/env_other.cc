// The environment where it already holds bytes (UTF-8 by convention).
#include <cstdlib>

#include "sdk/secret/env.h"

namespace secret {

bool lookupEnv(const std::string& name, std::string* value) {
  const char* found = std::getenv(name.c_str());
  if (found == nullptr) return false;
  *value = found;
  return true;
}

std::string homeDir() {
  std::string home;
  lookupEnv("HOME", &home);
  return home;
}

}  // namespace secret
