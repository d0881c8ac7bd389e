// Reflection of the engine value types the store keys and holds (vectors, rotators, gameplay tags).
// Temporary: the object module does not reflect them yet; this goes away once it does.
#pragma once

#include "Core/GameplayTag.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "UObject/ClassBuilder.h"

DECLARE_STRUCT_EXTERN(FVector)
DECLARE_STRUCT_EXTERN(FRotator)
DECLARE_STRUCT_EXTERN(FGameplayTag)

void ExportStructText(const FGameplayTag& Value, FString& Out);
bool ImportStructText(FGameplayTag& Value, const char*& Buffer);
