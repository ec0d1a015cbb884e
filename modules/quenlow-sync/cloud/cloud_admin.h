#pragma once
// What only the server side of the cloud can do: manage users and their
// limits, and lose data the way a real service can (a zone deleted, purged
// or reset; a record deleted for good).

#include <cstdint>
#include <optional>
#include <string>

#include "modules/quenlow-sync/cloud/database.h"

namespace cloud {

// Nothing on success, otherwise why the server refused.
using AdminFailure = std::optional<std::string>;

class CloudAdmin {
 public:
  virtual ~CloudAdmin() = default;
  // Makes the user, or lets an existing one log in again.
  virtual AdminFailure createUser(const std::string& user) = 0;
  virtual AdminFailure setRestricted(const std::string& user, bool restricted) = 0;
  virtual AdminFailure revokeLogin(const std::string& user) = 0;
  // No limit when `bytes` is empty.
  virtual AdminFailure setQuota(const std::string& user, std::optional<int64_t> bytes) = 0;
  virtual AdminFailure deleteZone(const std::string& user, const std::string& container, const std::string& zone,
                                  ZoneDeletionReason reason) = 0;
  virtual AdminFailure deleteRecord(const std::string& user, const std::string& container, const std::string& zone,
                                    const std::string& recordName) = 0;
};

}  // namespace cloud
