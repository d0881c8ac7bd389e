// The save records: what the save system takes from actors, components, level scripts, the game mode and state and
// the player, gathered per level and per player, with the fixed field-by-field byte form of level and player bodies.
#pragma once

#include "Core/Archive.h"
#include "Core/Map.h"
#include "Math/Transform.h"
#include "UObject/ClassBuilder.h"

class UObject;

// Names stored as one byte per UTF-16 unit (the unit minus 1); lossless for units 1 to 256 only.
TArray<uint8> EncodeNameBytes(const FString& S);
FString DecodeNameBytes(const TArray<uint8>& Bytes);
// Case-sensitive; the length is compared first.
bool NameBytesEqual(const TArray<uint8>& Bytes, const FString& S);

struct FComponentSaveData
{
	TArray<uint8> Name;
	FTransform Transform;
	TArray<uint8> Data;
};

struct FGameObjectSaveData
{
	TArray<uint8> Data;
	TArray<FComponentSaveData> Components;
};

struct FActorSaveData
{
	TArray<uint8> Class;
	TArray<uint8> Name;
	FTransform Transform;
	uint8 Type = 0;
	FGameObjectSaveData SaveData;
};

struct FLevelScriptSaveData
{
	FName Name;
	FGameObjectSaveData SaveData;
};

struct FLevelArchive
{
	TArray<FActorSaveData> Actors;
	TArray<FLevelScriptSaveData> Scripts;
	FGameObjectSaveData GameMode;
	FGameObjectSaveData GameState;
	FName Level;
};

struct FLevelStackArchive
{
	TArray<FLevelArchive> Archives;
	FGameObjectSaveData GameMode;
	FGameObjectSaveData GameState;
};

struct FControllerSaveData
{
	FRotator Rotation = FRotator(0.0, 0.0, 0.0);
	FGameObjectSaveData SaveData;
};

struct FPawnSaveData
{
	FVector Position = FVector(0.0, 0.0, 0.0);
	FRotator Rotation = FRotator(0.0, 0.0, 0.0);
	FGameObjectSaveData SaveData;
};

struct FPlayerArchive
{
	FControllerSaveData Controller;
	FPawnSaveData Pawn;
	FGameObjectSaveData PlayerState;
	FName Level;
};

struct FPlayerPositionArchive
{
	FVector Position = FVector(0.0, 0.0, 0.0);
	FRotator Rotation = FRotator(0.0, 0.0, 0.0);
	FRotator ControlRotation = FRotator(0.0, 0.0, 0.0);
};

struct FPlayerStackArchive
{
	FPlayerArchive Player;
	TMap<FName, FPlayerPositionArchive> LevelPositions;
};

// Held in memory only: the placed and destroyed actors and the level scripts of streamed levels.
struct FMultiLevelStreamingData
{
	TArray<FActorSaveData> Actors;
	TArray<FLevelScriptSaveData> Scripts;
	TMap<FName, FActorSaveData> ActorsByName;

	void Empty()
	{
		Actors.Empty();
		Scripts.Empty();
		ActorsByName.Empty();
	}
};

// The argument of the raw-object functions; its content is stored as a component record.
struct FRawObjectSaveData
{
	UObject* Object = nullptr;
	FString Id;
};

// Name-only registrations: the records have no reflected members and never pass through tagged serialisation.
DECLARE_STRUCT(FComponentSaveData, Quorvel)
DECLARE_STRUCT(FGameObjectSaveData, Quorvel)
DECLARE_STRUCT(FActorSaveData, Quorvel)
DECLARE_STRUCT(FLevelScriptSaveData, Quorvel)
DECLARE_STRUCT(FLevelArchive, Quorvel)
DECLARE_STRUCT(FLevelStackArchive, Quorvel)
DECLARE_STRUCT(FControllerSaveData, Quorvel)
DECLARE_STRUCT(FPawnSaveData, Quorvel)
DECLARE_STRUCT(FPlayerArchive, Quorvel)
DECLARE_STRUCT(FPlayerPositionArchive, Quorvel)
DECLARE_STRUCT(FPlayerStackArchive, Quorvel)
DECLARE_STRUCT(FMultiLevelStreamingData, Quorvel)
DECLARE_STRUCT(FRawObjectSaveData, Quorvel)

// Symmetric: writes when the archive saves, reads in place when it loads. Counts are bounded by the bytes left, so a
// damaged body sets the archive's error instead of allocating what it announces.
FArchive& operator<<(FArchive& Ar, FComponentSaveData& R);
FArchive& operator<<(FArchive& Ar, FGameObjectSaveData& R);
FArchive& operator<<(FArchive& Ar, FActorSaveData& R);
FArchive& operator<<(FArchive& Ar, FLevelScriptSaveData& R);
FArchive& operator<<(FArchive& Ar, FLevelArchive& R);
FArchive& operator<<(FArchive& Ar, FLevelStackArchive& R);
FArchive& operator<<(FArchive& Ar, FControllerSaveData& R);
FArchive& operator<<(FArchive& Ar, FPawnSaveData& R);
FArchive& operator<<(FArchive& Ar, FPlayerArchive& R);
FArchive& operator<<(FArchive& Ar, FPlayerPositionArchive& R);
FArchive& operator<<(FArchive& Ar, FPlayerStackArchive& R);

// The fewest bytes each record can take: element counts are checked against them.
template <>
struct TArchiveMinSize<FComponentSaveData>
{
	static constexpr int64 Value = 4 + 40 + 4;
};
template <>
struct TArchiveMinSize<FActorSaveData>
{
	static constexpr int64 Value = 4 + 4 + 40 + 1 + 8;
};
template <>
struct TArchiveMinSize<FLevelScriptSaveData>
{
	static constexpr int64 Value = 4 + 8;
};
template <>
struct TArchiveMinSize<FLevelArchive>
{
	static constexpr int64 Value = 28;
};
template <>
struct TArchiveMinSize<FPlayerPositionArchive>
{
	static constexpr int64 Value = 36;
};

// The first record of the same name (same bytes) is overwritten with R, all fields; otherwise R is appended.
void AddOrReplaceActorRecord(const FActorSaveData& R, TArray<FActorSaveData>& A);
// The same, names compared as names (ignoring case).
void AddOrReplaceScriptRecord(const FLevelScriptSaveData& R, TArray<FLevelScriptSaveData>& A);
