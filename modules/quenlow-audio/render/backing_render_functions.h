#pragma once
// The module's rows for backing renders: "renderBacking" and "renderBackingFmt".

#include "modules/framework/nm.h"

void defineRenderFunctions(nm::ModuleDefinition& d);
