// FMemoryReader: a loading archive over a caller's byte array. Reading past the end sets the error flag and
// yields zeros.
#pragma once

#include "Core/MemoryArchive.h"

class FMemoryReader : public FMemoryArchive
{
public:
	explicit FMemoryReader(const TArray<uint8>& InBytes, bool bIsPersistent = false);

	void Serialize(void* Data, int64 Num) override;
	const uint8* Peek(int64 Num) override
	{
		return Num >= 0 && !IsError() && Num <= Bytes.Num() - Offset ? Bytes.GetData() + Offset : nullptr;
	}
	int64 TotalSize() override { return Bytes.Num(); }
	FString GetArchiveName() const override { return "FMemoryReader"; }

private:
	const TArray<uint8>& Bytes;
};
