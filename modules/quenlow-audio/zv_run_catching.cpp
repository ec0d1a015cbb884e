/*
 * Runs the block and returns true when it finishes; an audio::GraphError is logged with its
 * message and yields false.
 */
#include "modules/quenlow-audio/zv_run_catching.h"

#include <string>

#include "audio/graph/audio_node.h"
#include "platform/system_log.h"

bool ZVRunCatchingExceptions(const std::function<void()>& block) {
  try {
    block();
    return true;
  } catch (const audio::GraphError& e) {
    platform::logSystem(std::string("[QuenlowAudio] caught a platform exception: GraphError \u2014 ") + e.what());
    return false;
  }
}
