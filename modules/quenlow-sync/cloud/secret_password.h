#pragma once
// The cloud server's password, when the account uses one, lives in the
// Secret Service under a schema of its own (not the one the application's
// JavaScript can read), keyed by the account file's "passwordKey". It is
// looked up at connect time and never written anywhere.

#include <optional>
#include <string>

namespace cloud {

std::optional<std::string> lookupCloudPassword(const std::string& key);

}  // namespace cloud
