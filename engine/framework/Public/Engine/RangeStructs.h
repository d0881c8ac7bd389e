// Reflection of the float range, so ranges held by objects are copied and saved with them.
#pragma once

#include "Math/Range.h"
#include "UObject/ClassBuilder.h"

DECLARE_STRUCT_EXTERN(FFloatRange)
