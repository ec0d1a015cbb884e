#pragma once
// The native-module framework: everything a module needs, and nothing of any
// JavaScript engine or toolkit.

#include "modules/framework/argument_error.h"
#include "modules/framework/conversion.h"
#include "modules/framework/function_def.h"
#include "modules/framework/host_context.h"
#include "modules/framework/module.h"
#include "modules/framework/module_definition.h"
#include "modules/framework/promise.h"
#include "modules/framework/record_traits.h"
#include "modules/framework/utf8.h"
#include "modules/framework/value.h"
#include "modules/framework/view_def.h"
