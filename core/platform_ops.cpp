/*
 * Defines the process-wide table pointer, null until something assigns it.
 */
#include "core/platform_ops.h"

const platform_ops *platform = nullptr;
