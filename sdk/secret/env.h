// The process environment and the home directory as UTF-8 text, whatever
// the platform keeps them in. On Windows the narrow getenv would give bytes
// of the ANSI code page, so that a non-ASCII password or a profile such as
// C:\Users\José would read wrong; the wide API is used there instead
// (env_windows.cc).
#ifndef TELDRIX_SDK_SECRET_ENV_H_
#define TELDRIX_SDK_SECRET_ENV_H_

#include <string>

namespace secret {

// The value of the environment variable `name` in *value, as UTF-8; false,
// with *value untouched, when the variable is not set. A variable set to
// the empty text is set.
bool lookupEnv(const std::string& name, std::string* value);

// The user's home directory: $HOME, or USERPROFILE on Windows; empty when
// it is not set or empty.
std::string homeDir();

}  // namespace secret

#endif  // TELDRIX_SDK_SECRET_ENV_H_
