#pragma once
// The module's rows for file analyses: each runs as one work item on the
// global queue and settles its promise there; none touches module state.

#include "modules/framework/nm.h"

// "detectTempo".
void defineTempoFunctions(nm::ModuleDefinition& d);
// "getWaveform", "buildWaveformPeaks" and "detectTuningCents".
void defineWaveformFunctions(nm::ModuleDefinition& d);
