// Core value types that are reflected as structs. Math structs from other modules register the same way, with
// DECLARE_STRUCT_EXTERN beside the type and IMPLEMENT_STRUCT in one source file (or DECLARE_STRUCT, header only).
// Those with their own archive operator (math types, guids, dates, tags, soft paths) are stored through it in
// tagged streams.
#pragma once

#include "Core/Guid.h"
#include "UObject/SoftObjectPath.h"

struct FVector;
struct FVector2D;
struct FRotator;
struct FQuat;
struct FTransform;
struct FLinearColor;
struct FColor;
struct FDateTime;
struct FTimespan;
struct FGameplayTag;
struct FGameplayTagContainer;

UScriptStruct* StaticStructOf(const FGuid*);
UScriptStruct* StaticStructOf(const FVector*);
UScriptStruct* StaticStructOf(const FVector2D*);
UScriptStruct* StaticStructOf(const FRotator*);
UScriptStruct* StaticStructOf(const FQuat*);
UScriptStruct* StaticStructOf(const FTransform*);
UScriptStruct* StaticStructOf(const FLinearColor*);
UScriptStruct* StaticStructOf(const FColor*);
UScriptStruct* StaticStructOf(const FDateTime*);
UScriptStruct* StaticStructOf(const FTimespan*);
UScriptStruct* StaticStructOf(const FGameplayTag*);
UScriptStruct* StaticStructOf(const FGameplayTagContainer*);
// A guid's text form is its 32 hex digits.
void ExportStructText(const FGuid& Value, FString& Out);
bool ImportStructText(FGuid& Value, const char*& Buffer);
