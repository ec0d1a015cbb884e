/*
 * isTransient returns true only for network unavailable, network failure, service unavailable,
 * rate limiting and zone busy; every other code, 0 included, gives false.
 */
#include "modules/quenlow-sync/cloud/cloud_error.h"

namespace cloud {

bool isTransient(int code) {
  return code == kNetworkUnavailable || code == kNetworkFailure || code == kServiceUnavailable ||
         code == kRequestRateLimited || code == kZoneBusy;
}

}  // namespace cloud
