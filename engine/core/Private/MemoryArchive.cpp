/*
 * Moves raw bytes between caller memory and a byte array, with Offset as the cursor. The writer
 * appends at the end of the array or overwrites earlier bytes, and Patch rewrites bytes already
 * there without moving the cursor. A request that does not fit sets the error flag and copies
 * nothing; after that, writes do nothing and reads yield zeros.
 */
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

FMemoryWriter::FMemoryWriter(TArray<uint8>& InBytes, bool bIsPersistent, bool bSetOffset, FName InArchiveName)
    : Bytes(InBytes), ArchiveName(InArchiveName)
{
	SetIsSaving(true);
	SetIsPersistent(bIsPersistent);
	SetUEVer(FPackageFileVersion::Current());
	SetEngineVer(FEngineVersion::Current());
	if (bSetOffset)
		Offset = Bytes.Num();
}

void FMemoryWriter::Serialize(void* Data, int64 Num)
{
	if (Num <= 0 || IsError())
		return;
	// Byte arrays are indexed by int32.
	if (Num > std::numeric_limits<int32>::max() - Offset)
	{
		SetError();
		return;
	}
	const uint8* Source = static_cast<const uint8*>(Data);
	if (Offset == Bytes.Num())
	{
		// The common case: appending, without zero-filling first. A fresh array starts with room for a small
		// object rather than growing through every power of two.
		constexpr int64 FirstCapacity = 1024;
		if (Bytes.capacity() < size_t(FirstCapacity) && size_t(Offset + Num) > Bytes.capacity())
			Bytes.reserve(size_t(std::max(FirstCapacity, Offset + Num)));
		if (Num == 1)
			Bytes.push_back(*Source); // counts and flags: inline, unlike the general insert
		else
			Bytes.insert(Bytes.end(), Source, Source + Num);
	}
	else
	{
		// Overwriting may run past the end: with 10 bytes held, Offset 8 and Num 4, the array
		// grows to 12 first, then bytes 8 to 11 are copied.
		if (Offset + Num > Bytes.Num())
			Bytes.SetNum(int32(Offset + Num));
		std::memcpy(Bytes.GetData() + Offset, Source, size_t(Num));
	}
	Offset += Num;
}

void FMemoryWriter::Patch(int64 Position, const void* Data, int64 Num)
{
	if (Num <= 0 || IsError())
		return;
	// Subtracting Position, rather than adding it to Num, keeps the test free of overflow, as
	// Position is known to be non-negative by then.
	if (Position < 0 || Num > Bytes.Num() - Position)
	{
		SetError();
		return;
	}
	std::memcpy(Bytes.GetData() + Position, Data, size_t(Num));
}

FString FMemoryWriter::GetArchiveName() const
{
	return ArchiveName.IsNone() ? FString("FMemoryWriter") : ArchiveName.ToString();
}

FMemoryReader::FMemoryReader(const TArray<uint8>& InBytes, bool bIsPersistent) : Bytes(InBytes)
{
	SetIsLoading(true);
	SetIsPersistent(bIsPersistent);
}

void FMemoryReader::Serialize(void* Data, int64 Num)
{
	if (Num <= 0)
		return;
	if (IsError() || Num > Bytes.Num() - Offset)
	{
		SetError();
		std::memset(Data, 0, size_t(Num));
		return;
	}
	std::memcpy(Data, Bytes.GetData() + Offset, size_t(Num));
	Offset += Num;
}
