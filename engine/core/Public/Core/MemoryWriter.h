// FMemoryWriter: a saving archive that writes into a caller's byte array, growing it as needed. It carries the
// current package file version and engine version.
#pragma once

#include "Core/MemoryArchive.h"

class FMemoryWriter : public FMemoryArchive
{
public:
	// bSetOffset starts at the end of Bytes, so writes append; otherwise they overwrite from the start.
	explicit FMemoryWriter(TArray<uint8>& InBytes, bool bIsPersistent = false, bool bSetOffset = false,
	                       FName InArchiveName = NAME_None);

	void Serialize(void* Data, int64 Num) override;
	void Patch(int64 Position, const void* Data, int64 Num) override;
	int64 TotalSize() override { return Bytes.Num(); }
	FString GetArchiveName() const override;

private:
	TArray<uint8>& Bytes;
	FName ArchiveName;
};
