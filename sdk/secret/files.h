// The file side of secret sources: the home directory shorthand, whole-file
// reads with errors that name the path, and trimming of white space.
#ifndef TELDRIX_SDK_SECRET_FILES_H_
#define TELDRIX_SDK_SECRET_FILES_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace secret {

// `p` with a leading "~/" replaced by the user's home directory ($HOME, or
// USERPROFILE on Windows, read as UTF-8), joined and cleaned by the
// platform's own path rules ("." and ".." steps resolved, separators
// normalised, a drive or a UNC share such as \\server\share kept whole). Any
// other path, a lone "~", "~\..." and "~user/..." included, and any path when
// the home directory is unknown, comes back unchanged.
std::string expandHome(std::string_view p);

// expandHome with the home directory given.
std::string expandHomeWith(std::string_view p, std::string_view home);

// The whole content of the file at `path`. A failure is a path error that
// names the operation, the path and the system's reason:
// "open /etc/x: No such file or directory".
base::Error readFile(const std::string& path, std::string* out);

// `text` without the leading and trailing characters that have the Unicode
// White_Space property (tab, line feed, carriage return, space, U+0085,
// U+00A0, U+2028, U+3000 and the others). Bytes that are not valid UTF-8,
// NUL and the byte-order mark are not white space.
std::string_view trimSpace(std::string_view text);

}  // namespace secret

#endif  // TELDRIX_SDK_SECRET_FILES_H_
