#pragma once
// The one way tests reach the private state of the module's core and
// features: each of them names this type a friend, and only the tests define it.

struct FeatureTestAccess;
