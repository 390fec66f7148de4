// The parameter block that the viewer fills and hands to the worker
// (params_t, kova/pmx.h). It crosses the library boundary, so its layout is
// fixed and checked here.
#pragma once

#include <cstddef>

#include "kova/pmx.h"

static_assert(offsetof(params_t, key) == 512, "params_t layout");
static_assert(offsetof(params_t, host) == 576, "params_t layout");
static_assert(offsetof(params_t, user) == 591, "params_t layout");
static_assert(offsetof(params_t, pass) == 655, "params_t layout");
static_assert(offsetof(params_t, dbname) == 719, "params_t layout");
static_assert(offsetof(params_t, dbport) == 744, "params_t layout");
static_assert(offsetof(params_t, mutex_name) == 748, "params_t layout");
static_assert(offsetof(params_t, flag) == 772, "params_t layout");
static_assert(offsetof(params_t, logLevel) == 776, "params_t layout");
static_assert(offsetof(params_t, home) == 780, "params_t layout");
static_assert(sizeof(params_t) == 4876, "params_t layout");
