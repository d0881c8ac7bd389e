// A byte-vector archive for round-trip tests: write, then Rewind() and read back.
#pragma once

#include "Core/Archive.h"

#include <gtest/gtest.h>

#include <cstring>

class FTestByteArchive : public FArchive
{
public:
	TArray<uint8> Bytes;

	void Serialize(void* Data, int64 Num) override
	{
		if (Num <= 0)
			return;
		if (IsLoading())
		{
			if (IsError() || Pos + Num > int64(Bytes.Num()))
			{
				SetError();
				std::memset(Data, 0, size_t(Num));
				return;
			}
			std::memcpy(Data, Bytes.GetData() + Pos, size_t(Num));
		}
		else
		{
			const auto* P = static_cast<const uint8*>(Data);
			Bytes.insert(Bytes.end(), P, P + Num);
		}
		Pos += Num;
	}
	int64 Tell() override { return Pos; }
	int64 TotalSize() override { return Bytes.Num(); }
	void Seek(int64 Position) override { Pos = Position; }

	void Rewind()
	{
		SetIsLoading(true);
		Pos = 0;
	}

private:
	int64 Pos = 0;
};

// Writes Value, reads it into a fresh object and returns that; the reader must consume every byte without error.
template <typename T>
T RoundTrip(T Value, int32 FileVersionUE5 = FPackageFileVersion::Current().FileVersionUE5, int64* OutSize = nullptr)
{
	FTestByteArchive Ar;
	Ar.SetUEVer({FPackageFileVersion::Current().FileVersionUE4, FileVersionUE5});
	Ar << Value;
	Ar.Rewind();
	T Loaded{};
	Ar << Loaded;
	EXPECT_FALSE(Ar.IsError());
	EXPECT_TRUE(Ar.AtEnd());
	if (OutSize)
		*OutSize = Ar.TotalSize();
	return Loaded;
}
