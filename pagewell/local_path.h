#pragma once
// The viewer and the loader open local files only. A text that starts with a
// URL scheme and "//" (http://host/…, ftp://…, file://host/…) names no local
// file and is refused before anything is opened.

#include <string_view>

namespace pagewell {

bool namesNetworkAddress(std::string_view path);

}  // namespace pagewell
