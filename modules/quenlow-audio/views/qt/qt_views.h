#pragma once
// The audio module's views as Qt widgets, for the hosts.

#include "modules/quenlow-audio/views/quenlow_views.h"

QuenlowViewFactories makeQtViewFactories();
