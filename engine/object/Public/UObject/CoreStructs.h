// Core value types that are reflected as structs. Math structs from other modules register the same way, with
// DECLARE_STRUCT_EXTERN beside the type and IMPLEMENT_STRUCT in one source file (or DECLARE_STRUCT, header only).
#pragma once

#include "Core/Guid.h"
#include "UObject/SoftObjectPath.h"

UScriptStruct* StaticStructOf(const FGuid*);
// A guid's text form is its 32 hex digits.
void ExportStructText(const FGuid& Value, FString& Out);
bool ImportStructText(FGuid& Value, const char*& Buffer);
