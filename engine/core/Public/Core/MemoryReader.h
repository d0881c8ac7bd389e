// FMemoryReader: a loading archive over a caller's byte array. Reading past the end sets the error flag and
// yields zeros.
#pragma once

#include "Core/MemoryArchive.h"

class FMemoryReader : public FMemoryArchive
{
public:
	explicit FMemoryReader(const TArray<uint8>& InBytes, bool bIsPersistent = false);

	void Serialize(void* Data, int64 Num) override;
	int64 TotalSize() override { return Bytes.Num(); }
	FString GetArchiveName() const override { return "FMemoryReader"; }

private:
	const TArray<uint8>& Bytes;
};
