#pragma once
// Failures of cloud operations, numbered as the platform numbers them, so
// that the controller's reactions read the same on every backend.

#include <memory>
#include <optional>
#include <string>

#include "modules/quenlow-sync/cloud/record.h"

namespace cloud {

enum ErrorCode : int {
  kNetworkUnavailable = 3,
  kNetworkFailure = 4,
  kBadContainer = 5,
  kServiceUnavailable = 6,
  kRequestRateLimited = 7,
  kNotAuthenticated = 9,
  kUnknownItem = 11,
  kInvalidArguments = 12,
  kServerRecordChanged = 14,
  kServerRejectedRequest = 15,
  kAssetFileNotFound = 16,
  kZoneBusy = 23,
  kQuotaExceeded = 25,
  kZoneNotFound = 26,
  kUserDeletedZone = 28,
  kAssetNotAvailable = 35,
};

struct CloudError {
  int code = 0;
  // Never carries a connection string or a password.
  std::string description;
  // With kServerRecordChanged: the server's version, its fields and assets.
  std::shared_ptr<const Record> serverRecord;
};

// Codes after which a change is kept and tried again later.
bool isTransient(int code);

// Either a value or the error that prevented it.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::optional<CloudError> error;
  static Outcome failure(CloudError e) { return Outcome{std::nullopt, std::move(e)}; }
  static Outcome success(T v) { return Outcome{std::move(v), std::nullopt}; }
};

}  // namespace cloud
