#pragma once
// The module's row "extractAudio": the audio of a media file as an Apple
// MPEG-4 audio file, made on the global queue.

#include "modules/framework/nm.h"

void defineExtractFunctions(nm::ModuleDefinition& d);
