#pragma once
// The cloud store that device processes share, as a multi-process test sees
// it: the account file that points a device at it, and the server side's
// view of one user's records for checks and admin calls.

#include <memory>
#include <string>

#include "modules/quenlow-sync/cloud/database.h"

namespace synctest {

class CloudBackend {
 public:
  // `container`: the container id the devices use; a shared server needs one per test.
  explicit CloudBackend(std::string container) : container_(std::move(container)) {}
  virtual ~CloudBackend() = default;
  const std::string& container() const { return container_; }

  // The account file text that signs a device in as `user`, allowing container().
  virtual std::string accountFile(const std::string& user) const = 0;
  // The server's view of `user`'s private database in container().
  virtual std::shared_ptr<cloud::Database> database(const std::string& user) = 0;
  // The admin call that resets the zone (its records are gone, devices must upload again).
  virtual bool resetZone(const std::string& user, const std::string& zone) = 0;

 private:
  std::string container_;
};

}  // namespace synctest
