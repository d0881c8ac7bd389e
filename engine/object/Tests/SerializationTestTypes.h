// Fixture types for the serialisation, duplication and config tests.
#pragma once

#include "TestTypes.h"

#include "Core/DateTime.h"
#include "Core/GameplayTag.h"
#include "Core/GameplayTagContainer.h"
#include "Math/Rotator.h"
#include "Math/Transform.h"
#include "Math/Vector.h"

struct FSaveInner
{
	int32 Score = 0; // save-game
	FString Label;
	FVector Position; // save-game
	int32 NativeOnly = 0;
	friend bool operator==(const FSaveInner& A, const FSaveInner& B)
	{
		return A.Score == B.Score && A.Label.Equals(B.Label) && A.Position == B.Position;
	}
};
DECLARE_STRUCT(FSaveInner, ObjectTests)

class USerialObject : public UObject
{
	DECLARE_CLASS(USerialObject, UObject)
	static void RegisterReflection(TClassBuilder<USerialObject>& B);

	bool bSaved = false;
	int32 SavedInt = 0;
	float PlainFloat = 1.5f;
	FString Str = "Default";
	FName Name;
	FText Text;
	ETestByteEnum ByteEnum = TBE_Zero;
	ETestEnumClass EnumClass = ETestEnumClass::Alpha;
	FVector Location;
	FRotator Rotation;
	FTransform Transform;
	FGuid Guid;
	FDateTime Time;
	FGameplayTag Tag;
	FGameplayTagContainer TagSet;
	FSaveInner Inner;
	TArray<int32> Ints;
	TMap<FName, bool> Bools;
	TArray<FSaveInner> Inners;
	TMap<FString, int32> Map;
	TMap<FName, FSaveInner> StructMap;
	TSet<FName> Set;
	UObject* Ref = nullptr;
	USerialObject* TypedRef = nullptr;
	TWeakObjectPtr<UObject> Weak;
	TSoftObjectPtr<UObject> Soft;
	TSubclassOf<UObject> ClassRef;
	int32 Fixed[2] = {};
	int32 TransientInt = 0;
	int32 DupTransientInt = 0;
	int32 NativeOnly = 0; // not reflected
};

// Two layouts of "the same" data, to read what one wrote with the other.
class ULayoutA : public UObject
{
	DECLARE_CLASS(ULayoutA, UObject)
	static void RegisterReflection(TClassBuilder<ULayoutA>& B);
	int32 Kept = 0;
	FString Removed;
	float Retyped = 0;
	TArray<int32> Items;
	FSaveInner Record;
	ETestByteEnum Mode = TBE_Zero;
	int32 Last = 0;
};

class ULayoutB : public UObject
{
	DECLARE_CLASS(ULayoutB, UObject)
	static void RegisterReflection(TClassBuilder<ULayoutB>& B);
	int32 Last = 0;
	int32 Retyped = -1;
	TArray<FString> Items;
	FTestInner Record;
	ETestEnumClass Mode = ETestEnumClass::Alpha;
	int32 Added = -1;
	int32 KEPT = 0; // case differs from the writer's
};

class UVectorHolder : public UObject
{
	DECLARE_CLASS(UVectorHolder, UObject)
	static void RegisterReflection(TClassBuilder<UVectorHolder>& B)
	{
		B.Property("Location", &UVectorHolder::Location);
	}
	FVector Location;
};

// A node of an object graph with a Serialize override that also writes raw bytes, as some engine types do.
class UDupNode : public UObject
{
	DECLARE_CLASS(UDupNode, UObject)
	static void RegisterReflection(TClassBuilder<UDupNode>& B);

	int32 Value = 0;
	UObject* Child = nullptr;
	UDupNode* Sibling = nullptr;
	UObject* Outside = nullptr;
	int32 DupTransient = 0;
	int32 NativeOnly = 0;       // not reflected
	void* RawPointer = nullptr; // written raw by Serialize
	int32 Saves = 0;
	int32 Loads = 0;
	int32 PostInits = 0;
	uint32 LastPortFlags = 0;

	void PostInitProperties() override { ++PostInits; }
	void Serialize(FArchive& Ar) override
	{
		Super::Serialize(Ar);
		Ar.Serialize(&RawPointer, sizeof(RawPointer));
		++(Ar.IsLoading() ? Loads : Saves);
		LastPortFlags = Ar.GetPortFlags();
	}
};

// Owns a default sub-object made in its constructor.
class UDupOwner : public UObject
{
	DECLARE_CLASS(UDupOwner, UObject)
	static void RegisterReflection(TClassBuilder<UDupOwner>& B) { B.Property("Component", &UDupOwner::Component); }
	UDupOwner() { Component = CreateDefaultSubobject<UDupNode>("Component"); }
	UDupNode* Component = nullptr;
};

#include "Engine/DeveloperSettings.h"

struct FTestBoolEntry
{
	bool Value = false;
	FGameplayTag Key;
	friend bool operator==(const FTestBoolEntry&, const FTestBoolEntry&) = default;
};
DECLARE_STRUCT(FTestBoolEntry, ObjectTests)

// Every config value kind, in the project's game config.
class UTestSettings : public UDeveloperSettings
{
	DECLARE_CLASS(UTestSettings, UDeveloperSettings)
	static void RegisterReflection(TClassBuilder<UTestSettings>& B);
	UTestSettings() { CategoryName = "Plugins"; }

	bool bEnabled = true;
	int32 Count = 3;
	uint32 Big = 0;
	float Ratio = 0.5f;
	ETestByteEnum Mode = TBE_Zero;
	FString UserName;
	FName Label;
	FText Title;
	FText Invariant;
	FSoftClassPath NodeClass;
	TSubclassOf<UObject> ClassRef;
	TMap<FString, FSoftClassPath> Classes;
	TArray<FTestBoolEntry> DefaultBooleans;
	TArray<FString> Names;
	FVector Offset;
	FRotator Turn;
	int32 NotConfig = 1;
};

// A per-user config class whose new objects read their config when made.
class UTestUserConfig : public UObject
{
	DECLARE_CLASS(UTestUserConfig, UObject)
	static void RegisterReflection(TClassBuilder<UTestUserConfig>& B);
	FString CurrentSaveUserName;
	int32 Slot = 0;
};

// Made first on worker threads in one test only.
class UThreadSettings : public UDeveloperSettings
{
	DECLARE_CLASS(UThreadSettings, UDeveloperSettings)
	static void RegisterReflection(TClassBuilder<UThreadSettings>& B);
	int32 Value = 0;
};
