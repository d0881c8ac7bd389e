// The save records: what the save system takes from actors, components, level scripts, the game mode and state and
// the player, gathered per level and per player, with the fixed field-by-field byte form of level and player bodies.
#pragma once

#include "Core/Archive.h"
#include "Core/Map.h"
#include "Core/MemoryReader.h"
#include "Math/Transform.h"
#include "UObject/ClassBuilder.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <type_traits>

class UObject;
struct FActorSaveData;

// The byte blocks of records (names, classes, object bytes). The bytes never change once made, so copies share them:
// a block is its own bytes or a range of a buffer that holds many (the body a load read the records from, or the
// one scratch buffer a record was built in). Copying a record costs no allocation; a body read in place makes no
// block of its own. Reads like a byte array; assigning replaces the block.
class FQVLBytes
{
public:
	using value_type = uint8;
	using iterator = const uint8*;
	using const_iterator = const uint8*;

	FQVLBytes() = default;
	FQVLBytes(const TArray<uint8>& Bytes) : FQVLBytes(Bytes.GetData(), Bytes.Num()) {}
	FQVLBytes(TArray<uint8>&& Bytes);
	FQVLBytes(std::initializer_list<uint8> Bytes) : FQVLBytes(TArray<uint8>(Bytes)) {}
	FQVLBytes(const uint8* Data, int32 Count);
	// Count bytes at Data, which lie inside Buffer; the block keeps Buffer alive.
	FQVLBytes(std::shared_ptr<const void> Buffer, const uint8* Data, int32 Count)
	    : Holder(std::move(Buffer)), Bytes(Count > 0 ? Data : nullptr), Count(Count > 0 ? Count : 0)
	{
	}

	int32 Num() const { return Count; }
	bool IsEmpty() const { return Count == 0; }
	const uint8* GetData() const { return Bytes; }
	const uint8* begin() const { return Bytes; }
	const uint8* end() const { return Bytes + Count; }
	uint8 operator[](int32 Index) const
	{
		check(Index >= 0 && Index < Count);
		return Bytes[Index];
	}
	void Empty() { *this = FQVLBytes(); }
	void Reset() { Empty(); }
	TArray<uint8> ToArray() const { return TArray<uint8>(Bytes, Count); }
	operator TArray<uint8>() const { return ToArray(); }

	friend bool operator==(const FQVLBytes& A, const FQVLBytes& B) { return Equal(A.Bytes, A.Count, B.Bytes, B.Count); }
	friend bool operator==(const FQVLBytes& A, const TArray<uint8>& B)
	{
		return Equal(A.Bytes, A.Count, B.GetData(), B.Num());
	}

private:
	static bool Equal(const uint8* A, int32 NumA, const uint8* B, int32 NumB);

	std::shared_ptr<const void> Holder;
	const uint8* Bytes = nullptr;
	int32 Count = 0;
};

// A reader over bytes it does not own (a record's block).
class FQVLBytesReader : public FMemoryArchive
{
public:
	FQVLBytesReader(const uint8* InData, int64 InCount) : Data(InData), Count(InCount > 0 ? InCount : 0)
	{
		SetIsLoading(true);
		SetIsPersistent(true);
	}
	explicit FQVLBytesReader(const FQVLBytes& Bytes) : FQVLBytesReader(Bytes.GetData(), Bytes.Num()) {}
	// Reads other bytes from their start, with the flags, versions and error of a fresh reader, keeping the memory
	// of the state it had (its engine version's text): one reader serves many objects without an allocation each.
	void Rebind(const uint8* InData, int64 InCount);
	void Serialize(void* Out, int64 Num) override;
	const uint8* Peek(int64 Num) override
	{
		return Num >= 0 && !IsError() && Num <= Count - Offset ? Data + Offset : nullptr;
	}
	int64 TotalSize() override { return Count; }
	FString GetArchiveName() const override { return "FQVLBytesReader"; }

protected:
	const uint8* Data;
	int64 Count;
};

// The bytes of a body that is still being made (a file being decompressed): they arrive in order, from the start.
class FQVLBodySource
{
public:
	virtual ~FQVLBodySource() = default;
	// Makes the first Num bytes there, or more when that costs nothing extra; the count of bytes there, less than
	// Num only when the rest cannot be made (damaged input).
	virtual int64 MakeReady(int64 Num) = 0;
};

// A reader over a buffer that the records it reads may keep: their byte blocks become ranges of it, not copies.
class FQVLBodyReader final : public FQVLBytesReader
{
public:
	// Count bytes at Data, which Owner keeps alive (any holder: a byte array, a reused load buffer). With a Source
	// (which must outlive the reader) the bytes are asked for as they are read, each before it is first read; a read
	// of bytes it cannot make sets the error.
	FQVLBodyReader(std::shared_ptr<const void> InOwner, const uint8* InData, int64 InCount,
	               FQVLBodySource* InSource = nullptr)
	    : FQVLBytesReader(InData, InCount), Owner(std::move(InOwner)), Source(InSource), Ready(InSource ? 0 : Count)
	{
	}
	explicit FQVLBodyReader(const std::shared_ptr<const TArray<uint8>>& InBuffer)
	    : FQVLBodyReader(InBuffer, InBuffer->GetData(), InBuffer->Num())
	{
	}
	void Serialize(void* Out, int64 Num) override;
	const uint8* Peek(int64 Num) override;
	// The next Count bytes as a block of the buffer; an error (and an empty block) when they are not all there.
	void ReadBlock(int32 Count, FQVLBytes& Out);
	// An array of actor records read straight from the buffer, as `*this << Records` reads it. False, with nothing
	// read and Records unspecified, when that read would not plainly succeed (a damaged or cut body, an archive in
	// error, single-precision transforms): the general read then gives its usual result.
	bool ReadActorRecords(TArray<FActorSaveData>& Records);
	FString GetArchiveName() const override { return "FQVLBodyReader"; }

private:
	// True when the first Num bytes are there (asked of the source when they are not yet).
	bool HasReady(int64 Num)
	{
		if (Num <= Ready)
			return true;
		if (Source && Ready < Count)
			Ready = std::max(Ready, std::min(Source->MakeReady(std::min(Num, Count)), Count));
		return Num <= Ready;
	}

	std::shared_ptr<const void> Owner;
	FQVLBodySource* Source;
	// Bytes from the start that are there to read.
	int64 Ready;
};

// Names stored as one byte per UTF-16 unit (the unit minus 1); lossless for units 1 to 256 only.
TArray<uint8> EncodeNameBytes(const FString& S);
FString DecodeNameBytes(const uint8* Bytes, int32 Num);
inline FString DecodeNameBytes(const TArray<uint8>& Bytes)
{
	return DecodeNameBytes(Bytes.GetData(), Bytes.Num());
}
// The name bytes of a name's text written into Out, without making the text: their count, or -1 when the text is
// not plain ASCII or longer than Capacity (EncodeNameBytes then gives them).
int32 EncodeNameBytesInto(FName Name, uint8* Out, int32 Capacity);
// The name whose text the bytes hold: FName(DecodeNameBytes(...)) without the text in between for plain ASCII.
FName NameFromNameBytes(const uint8* Bytes, int32 Num);
// Case-sensitive; the length is compared first.
bool NameBytesEqual(const uint8* Bytes, int32 Num, const FString& S);
inline bool NameBytesEqual(const TArray<uint8>& Bytes, const FString& S)
{
	return NameBytesEqual(Bytes.GetData(), Bytes.Num(), S);
}
// Blocks without a copy; templates, so that a braced list still means a byte array.
template <typename T>
requires std::is_same_v<T, FQVLBytes> FString DecodeNameBytes(const T& Bytes)
{
	return DecodeNameBytes(Bytes.GetData(), Bytes.Num());
}
template <typename T>
requires std::is_same_v<T, FQVLBytes>
bool NameBytesEqual(const T& Bytes, const FString& S)
{
	return NameBytesEqual(Bytes.GetData(), Bytes.Num(), S);
}

struct FComponentSaveData
{
	FQVLBytes Name;
	FTransform Transform;
	FQVLBytes Data;
};

struct FGameObjectSaveData
{
	FQVLBytes Data;
	TArray<FComponentSaveData> Components;
};

struct FActorSaveData
{
	FQVLBytes Class;
	FQVLBytes Name;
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

// A block as a byte array on the wire (int32 count, then the bytes); read as a range of the buffer of an
// FQVLBodyReader, copied from any other archive.
FArchive& operator<<(FArchive& Ar, FQVLBytes& Bytes);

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
struct TArchiveMinSize<FQVLBytes>
{
	static constexpr int64 Value = 4;
};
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
