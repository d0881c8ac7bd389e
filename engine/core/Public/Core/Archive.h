// FArchive: the byte stream every serialiser writes to or reads from, with its flags, versions and error state.
// Proxies share the state of the archive they wrap, so flags, versions and errors are the inner archive's.
#pragma once

#include "Core/Array.h"
#include "Core/EngineVersion.h"
#include "Core/Guid.h"
#include "Core/Map.h"
#include "Core/Name.h"
#include "Core/Set.h"

#include <cstring>
#include <type_traits>

class UObject;
struct FCustomVersion
{
	FGuid Key;
	int32 Version = 0;
	FName FriendlyName;
};

enum EPortFlags : uint32
{
	PPF_None = 0,
	PPF_Duplicate = 0x00000020,
	PPF_DuplicateForPIE = 0x00004000,
};

class FArchive
{
public:
	FArchive();
	virtual ~FArchive() = default;
	FArchive(const FArchive&) = delete;
	FArchive& operator=(const FArchive&) = delete;

	// Raw bytes, in or out depending on the direction.
	virtual void Serialize(void* Data, int64 Num) {}
	virtual int64 Tell() { return 0; }
	// Loading archives must report their size: counts read from the stream are bounded by what remains.
	virtual int64 TotalSize() { return 0; }
	// A position outside the stream sets the error flag and leaves the position unchanged.
	virtual void Seek(int64 Position) {}
	virtual bool AtEnd() { return Tell() >= TotalSize(); }
	virtual void Flush() {}
	virtual bool Close() { return !IsError(); }
	virtual FString GetArchiveName() const { return "FArchive"; }

	// Names and object references go through virtuals so proxies can write them as text.
	virtual FArchive& operator<<(FName& Name);
	virtual FArchive& operator<<(UObject*& Object);
	// True when names travel as their text (SerializeNameAsText), so bytes made once from a name can be copied in
	// its place. An archive that stores names any other way must answer false.
	virtual bool StoresNamesAsText() const { return true; }

	// Overwrites Num bytes already written at Position; the position stays where it is. Memory writers do it in
	// place, others by seeking there and back.
	virtual void Patch(int64 Position, const void* Data, int64 Num);
	// The next Num bytes of a loading archive, without moving; null when they are not all there or the archive
	// cannot show its bytes.
	virtual const uint8* Peek(int64 Num) { return nullptr; }

	// Bytes left for reading; counts read from the stream are checked against it before any allocation.
	int64 RemainingBytes();
	// Reads an element count; sets the error flag and answers false when it is negative or could not fit in the
	// bytes that remain at MinElementSize bytes each.
	bool SerializeCount(int32& Count, int64 MinElementSize);

	bool IsLoading() const { return State->bLoading; }
	bool IsSaving() const { return !State->bLoading; }
	bool IsPersistent() const { return State->bPersistent; }
	bool IsSaveGame() const { return State->bSaveGame; }
	bool IsNoDelta() const { return State->bNoDelta; }
	bool IsError() const { return State->bError; }
	bool GetError() const { return State->bError; }
	uint32 GetPortFlags() const { return State->PortFlags; }
	bool HasAnyPortFlags(uint32 Flags) const { return (State->PortFlags & Flags) != 0; }
	// Answers true only while a class is duplicated for reinstancing; nothing here does that unless a test says so.
	bool IsDuplicatingClassForReinstancing() const { return State->bDuplicatingClassForReinstancing; }

	void SetIsLoading(bool b) { State->bLoading = b; }
	void SetIsSaving(bool b) { State->bLoading = !b; }
	void SetIsPersistent(bool b) { State->bPersistent = b; }
	void SetSaveGame(bool b) { State->bSaveGame = b; }
	void SetNoDelta(bool b) { State->bNoDelta = b; }
	void SetError() { State->bError = true; }
	void ClearError() { State->bError = false; }
	void SetPortFlags(uint32 Flags) { State->PortFlags = Flags; }
	void SetDuplicatingClassForReinstancing(bool b) { State->bDuplicatingClassForReinstancing = b; }

	FPackageFileVersion UEVer() const { return State->PackageVersion; }
	void SetUEVer(FPackageFileVersion V) { State->PackageVersion = V; }
	const FEngineVersion& EngineVer() const { return State->EngineVersion; }
	void SetEngineVer(const FEngineVersion& V) { State->EngineVersion = V; }
	// Vectors and rotators are doubles from this package version on, floats before.
	bool UsesDoublePrecisionMath() const
	{
		return State->PackageVersion.FileVersionUE5 >= VER_UE5_LARGE_WORLD_COORDINATES;
	}

	// Declares that this archive carries data of a custom version. A saving archive records the registered value
	// (nothing when the guid is not registered); a loading archive keeps what its data said.
	void UsingCustomVersion(const FGuid& Key);
	// The recorded value of a custom version, or -1 when the archive has none.
	int32 CustomVer(const FGuid& Key) const;
	void SetCustomVersion(const FGuid& Key, int32 Version, FName FriendlyName = NAME_None);
	const TArray<FCustomVersion>& GetCustomVersions() const { return State->CustomVersions; }
	void SetCustomVersions(const TArray<FCustomVersion>& Versions);

	// Raw little-endian value bytes (the host is little-endian).
	template <typename T>
	void SerializeValue(T& Value)
	{
		static_assert(std::is_trivially_copyable_v<T>);
		Serialize(&Value, sizeof(T));
	}

protected:
	struct FState
	{
		bool bLoading = false;
		bool bPersistent = false;
		bool bSaveGame = false;
		bool bNoDelta = false;
		bool bError = false;
		bool bDuplicatingClassForReinstancing = false;
		uint32 PortFlags = 0;
		FPackageFileVersion PackageVersion = FPackageFileVersion::Current();
		FEngineVersion EngineVersion;
		TArray<FCustomVersion> CustomVersions;
	};
	// Proxies point this at their inner archive's state.
	void ShareStateWith(FArchive& Inner) { State = Inner.State; }

private:
	FState OwnState;
	FState* State = &OwnState;
};

template <typename T>
requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) inline FArchive& operator<<(FArchive& Ar, T& Value)
{
	Ar.SerializeValue(Value);
	return Ar;
}

template <typename T>
requires std::is_enum_v<T>
inline FArchive& operator<<(FArchive& Ar, T& Value)
{
	Ar.SerializeValue(Value);
	return Ar;
}

// Stored as a 32-bit word, as the engine does.
FArchive& operator<<(FArchive& Ar, bool& Value);
// Engine string form: int32 count including the terminator; positive for single-byte text, negative for UTF-16
// units, 0 for empty.
FArchive& operator<<(FArchive& Ar, FString& Value);
FArchive& operator<<(FArchive& Ar, FGuid& Value);
// A name as its text in the string form above, number suffix included ("None" for the none name); what plain
// archives and name-as-text proxies store.
void SerializeNameAsText(FArchive& Ar, FName& Name);
FArchive& operator<<(FArchive& Ar, FPackageFileVersion& Value);
FArchive& operator<<(FArchive& Ar, FEngineVersion& Value);
FArchive& operator<<(FArchive& Ar, FCustomVersion& Value);

// The fewest bytes one element can take in a stream; a count read from damaged data is refused when that many
// elements could not fit in the bytes that remain. Specialise it for types with a larger fixed minimum.
template <typename T>
struct TArchiveMinSize
{
	static constexpr int64 Value = (std::is_arithmetic_v<T> || std::is_enum_v<T>) ? int64(sizeof(T)) : 1;
};
template <>
struct TArchiveMinSize<bool>
{
	static constexpr int64 Value = 4;
};
template <>
struct TArchiveMinSize<FString>
{
	static constexpr int64 Value = 4;
};
// A name is at least its string's count.
template <>
struct TArchiveMinSize<FName>
{
	static constexpr int64 Value = 4;
};
template <>
struct TArchiveMinSize<FGuid>
{
	static constexpr int64 Value = 16;
};
template <>
struct TArchiveMinSize<FCustomVersion>
{
	static constexpr int64 Value = 20;
};
template <typename T>
struct TArchiveMinSize<TArray<T>>
{
	static constexpr int64 Value = 4;
};
template <typename K, typename V>
struct TArchiveMinSize<TMap<K, V>>
{
	static constexpr int64 Value = 4;
};
template <typename T>
struct TArchiveMinSize<TSet<T>>
{
	static constexpr int64 Value = 4;
};

template <typename T>
FArchive& operator<<(FArchive& Ar, TArray<T>& Array)
{
	int32 Count = Array.Num();
	if (!Ar.SerializeCount(Count, TArchiveMinSize<T>::Value))
	{
		if (Ar.IsLoading())
			Array.Empty();
		return Ar;
	}
	if (Ar.IsLoading())
	{
		Array.Empty(Count);
		if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
		{
			// A piece at a time: each piece is filled while its zeroed memory is still in cache, instead of a
			// zeroing pass over the whole array before the reading pass.
			constexpr int32 Piece = int32((256 << 10) / sizeof(T));
			for (int32 Done = 0; Done < Count && !Ar.IsError();)
			{
				const int32 Take = std::min(Count - Done, Piece);
				Array.SetNum(Done + Take);
				Ar.Serialize(Array.GetData() + Done, int64(Take) * sizeof(T));
				Done += Take;
			}
			// As one read: a failed read leaves the whole array zeroed.
			if (Ar.IsError())
			{
				Array.SetNum(Count);
				std::fill(Array.begin(), Array.end(), T());
			}
		}
		else
			for (int32 I = 0; I < Count && !Ar.IsError(); ++I)
				Ar << Array.AddDefaulted_GetRef();
	}
	else if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
		Ar.Serialize(Array.GetData(), int64(Count) * sizeof(T));
	else
		for (T& Item : Array)
			Ar << Item;
	return Ar;
}

template <typename K, typename V>
FArchive& operator<<(FArchive& Ar, TMap<K, V>& Map)
{
	int32 Count = Map.Num();
	if (!Ar.SerializeCount(Count, TArchiveMinSize<K>::Value + TArchiveMinSize<V>::Value))
	{
		if (Ar.IsLoading())
			Map.Empty();
		return Ar;
	}
	if (Ar.IsLoading())
	{
		Map.Empty(Count);
		for (int32 I = 0; I < Count && !Ar.IsError(); ++I)
		{
			K Key{};
			V Value{};
			Ar << Key << Value;
			Map.Add(Key, std::move(Value));
		}
	}
	else
		for (TPair<K, V>& Pair : Map)
		{
			K Key = Pair.Key;
			Ar << Key << Pair.Value;
		}
	return Ar;
}

template <typename T>
FArchive& operator<<(FArchive& Ar, TSet<T>& Set)
{
	int32 Count = Set.Num();
	if (!Ar.SerializeCount(Count, TArchiveMinSize<T>::Value))
	{
		if (Ar.IsLoading())
			Set.Empty();
		return Ar;
	}
	if (Ar.IsLoading())
	{
		Set.Empty(Count);
		for (int32 I = 0; I < Count && !Ar.IsError(); ++I)
		{
			T Item{};
			Ar << Item;
			Set.Add(Item);
		}
	}
	else
		for (const T& Item : Set)
		{
			T Copy = Item;
			Ar << Copy;
		}
	return Ar;
}

namespace UE::Core
{
// Copies of one number's size are made inline (no call): most writes and reads of archive bytes are single numbers.
inline void CopyBytes(uint8* To, const void* From, int64 Count)
{
	if (Count == 8)
		std::memcpy(To, From, 8);
	else if (Count == 4)
		std::memcpy(To, From, 4);
	else if (Count == 1)
		std::memcpy(To, From, 1);
	else if (Count == 2)
		std::memcpy(To, From, 2);
	else
		std::memcpy(To, From, size_t(Count));
}
} // namespace UE::Core
