// UGlobalVarSettings: the store's start values, one array per settings kind, read from the game configuration.
// Each element pairs a value with the tag it is stored under.
#pragma once

#include "Core/GameplayTag.h"
#include "Core/Text.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "UObject/ClassBuilder.h"
#include "UObject/CoreStructs.h"
#include "UObject/SubclassOf.h"

// One row of start values: the tag in Key gets Value when the store initializes. The structs below
// follow the same shape and differ in the type of Value.
struct FGvsDefaultBoolean
{
	// Plain built-in types need this initializer; without it a default-made element would hold an
	// indeterminate value.
	bool Value = false;
	FGameplayTag Key;
};
DECLARE_STRUCT(FGvsDefaultBoolean, GlobalVarSystem)

struct FGvsDefaultInt
{
	int32 Value = 0;
	FGameplayTag Key;
};
DECLARE_STRUCT(FGvsDefaultInt, GlobalVarSystem)

struct FGvsDefaultFloat
{
	float Value = 0.0f;
	FGameplayTag Key;
};
DECLARE_STRUCT(FGvsDefaultFloat, GlobalVarSystem)

struct FGvsDefaultVector
{
	FVector Value;
	FGameplayTag Key;
};
DECLARE_STRUCT(FGvsDefaultVector, GlobalVarSystem)

struct FGvsDefaultRotator
{
	FRotator Value;
	FGameplayTag Key;
};
DECLARE_STRUCT(FGvsDefaultRotator, GlobalVarSystem)

struct FGvsDefaultName
{
	FName Value;
	FGameplayTag Key;
};
DECLARE_STRUCT(FGvsDefaultName, GlobalVarSystem)

struct FGvsDefaultString
{
	FString Value;
	FGameplayTag Key;
};
DECLARE_STRUCT(FGvsDefaultString, GlobalVarSystem)

struct FGvsDefaultText
{
	// A text written as NSLOCTEXT in the configuration keeps its localization key, not just its
	// display string.
	FText Value;
	FGameplayTag Key;
};
DECLARE_STRUCT(FGvsDefaultText, GlobalVarSystem)

struct FGvsDefaultClass
{
	TSubclassOf<UObject> Value;
	FGameplayTag Key;
};
DECLARE_STRUCT(FGvsDefaultClass, GlobalVarSystem)

class UGlobalVarSettings : public UObject
{
	DECLARE_CLASS(UGlobalVarSettings, UObject)
	static void RegisterReflection(TClassBuilder<UGlobalVarSettings>& B);

	// Arrays rather than maps, so a tag may appear twice; rows are applied in order and the last
	// one wins. The store goes through the kinds in the order declared here. Bytes, objects,
	// actors, tags and soft references have no array.
	TArray<FGvsDefaultBoolean> DefaultBooleans;
	TArray<FGvsDefaultInt> DefaultInts;
	TArray<FGvsDefaultFloat> DefaultFloats;
	TArray<FGvsDefaultVector> DefaultVectors;
	TArray<FGvsDefaultRotator> DefaultRotators;
	TArray<FGvsDefaultName> DefaultNames;
	TArray<FGvsDefaultString> DefaultStrings;
	TArray<FGvsDefaultText> DefaultTexts;
	TArray<FGvsDefaultClass> DefaultClasses;
};
