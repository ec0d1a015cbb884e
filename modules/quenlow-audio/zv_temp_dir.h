#pragma once
// The per-user temporary folder (mode 0700, owned by us, not a symbolic
// link) for files other local users must not plant or read: thumbnails and
// copies of dropped files. Empty when none can be made.

#include <string>

const std::string& zvTempDir();
