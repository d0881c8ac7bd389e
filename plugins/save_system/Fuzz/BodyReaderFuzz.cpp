// Fuzz target over the level and player body readers: any input must read without a crash, and a damaged one must
// leave the reader in its error state rather than allocate what its counts announce.
#include "Core/MemoryReader.h"
#include "QVLSaveRecords.h"

#include <cstddef>
#include <cstdint>

template <typename T>
static void ReadAs(const TArray<uint8>& Bytes, int32 UE5)
{
	FMemoryReader Reader(Bytes);
	Reader.SetUEVer({522, UE5});
	T Record;
	Reader << Record;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size < 1)
		return 0;
	// The first byte picks the float width the body is read with.
	const int32 UE5 = (Data[0] & 1) ? 1009 : 1003;
	const TArray<uint8> Bytes(Data + 1, Data + Size);
	ReadAs<FLevelArchive>(Bytes, UE5);
	ReadAs<FLevelStackArchive>(Bytes, UE5);
	ReadAs<FPlayerArchive>(Bytes, UE5);
	ReadAs<FPlayerStackArchive>(Bytes, UE5);
	return 0;
}
