/*
 * Sends data through the compressing save proxy and back through the load proxy, then calls the
 * one-shot functions directly. Compress and Decompress pass raw bytes without a count, while tests
 * that use operator<< on an array store one too. Failures are provoked by unknown names, by
 * FFailingFormat and by flipped or cut stream bytes. Formats live in a shared registry, so a test
 * that registers one must remove it or restore the former one.
 */
#include "Core/ArchiveLoadCompressedProxy.h"
#include "Core/ArchiveSaveCompressedProxy.h"
#include "Core/MemoryReader.h"
#include "MixedData.h"
#include "Testing/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace
{
TArray<uint8> Compress(const TArray<uint8>& Raw, FName Format = NAME_Oodle)
{
	TArray<uint8> Out;
	FArchiveSaveCompressedProxy Saver(Out, Format);
	Saver.Serialize(const_cast<uint8*>(Raw.GetData()), Raw.Num());
	// Data shorter than a chunk is not compressed until this call, so it must come before both the
	// error check and the return.
	Saver.Flush();
	EXPECT_FALSE(Saver.IsError());
	return Out;
}

// Reads the whole stream back; false when the proxy reported an error.
bool Decompress(const TArray<uint8>& Stream, TArray<uint8>& OutRaw, FName Format = NAME_Oodle)
{
	FArchiveLoadCompressedProxy Loader(Stream, Format);
	// The array is sized from the length the stream declares, before any data is read, so the
	// return value and not the array tells whether the read worked.
	OutRaw.SetNumZeroed(int32(Loader.TotalSize()));
	Loader.Serialize(OutRaw.GetData(), OutRaw.Num());
	return !Loader.IsError();
}

// Reports a usable buffer bound but refuses both directions, so failure comes from the compression
// call and not from sizing the buffer.
class FFailingFormat : public ICompressionFormat
{
public:
	FName GetCompressionFormatName() const override { return "Failing"; }
	int64 GetCompressedBufferSize(int64 RawSize) const override { return RawSize + 16; }
	bool Compress(void*, int64&, const void*, int64, ECompressionFlags) override { return false; }
	bool Uncompress(void*, int64, const void*, int64) override { return false; }
};
} // namespace

TEST(CompressionTest, ProxiesRoundTripSmallAndMultiChunkData)
{
	// 131072 fills one chunk, one byte more needs a second, and 300000 needs three. Size 0 must
	// still give a stream that loads, unlike the zero-length stream refused in the damage test.
	for (const int32 Size : {0, 1, 100, 128 * 1024, 128 * 1024 + 1, 300 * 1000})
	{
		const TArray<uint8> Raw = MixedData(Size);
		const TArray<uint8> Stream = Compress(Raw);
		TArray<uint8> Back;
		EXPECT_TRUE(Decompress(Stream, Back)) << Size;
		EXPECT_EQ(Back, Raw) << Size;
	}
}

TEST(CompressionTest, OperatorsThroughProxiesAndFlushMidStream)
{
	const TArray<uint8> Body = MixedData(200 * 1000, 7);
	const FString Text("Slot \xc3\xa9");
	TArray<uint8> Stream{1, 2, 3}; // replaced, not appended to
	{
		FArchiveSaveCompressedProxy Saver(Stream, NAME_Oodle, COMPRESS_BiasSpeed);
		EXPECT_TRUE(Saver.IsPersistent());
		TArray<uint8> Copy = Body;
		FString TextCopy = Text;
		Saver << Copy;
		Saver.Flush(); // a short chunk in the middle
		Saver << TextCopy;
	} // the destructor flushes the rest
	FArchiveLoadCompressedProxy Loader(Stream, NAME_Oodle);
	TArray<uint8> BodyBack;
	FString TextBack;
	Loader << BodyBack << TextBack;
	EXPECT_FALSE(Loader.IsError());
	EXPECT_TRUE(Loader.AtEnd());
	EXPECT_EQ(BodyBack, Body);
	EXPECT_STREQ(*TextBack, *Text);

	// Seeking back across chunks reads the same bytes again.
	Loader.Seek(4 + 150 * 1000);
	// The count takes bytes 0 to 3, so position 150004 is Body[150000].
	uint8 Byte = 0;
	Loader << Byte;
	EXPECT_EQ(Byte, Body[150 * 1000]);
	// Two bytes remain for a four-byte read: the value must be zeroed as a whole, and the 5 shows
	// that it was written to.
	int32 PastEnd = 5;
	Loader.Seek(Loader.TotalSize() - 2);
	Loader << PastEnd;
	EXPECT_TRUE(Loader.IsError());
	EXPECT_EQ(PastEnd, 0);
}

TEST(CompressionTest, MissingOrFailingFormatSetsTheError)
{
	TArray<uint8> Out{1, 2};
	FArchiveSaveCompressedProxy Missing(Out, "NoSuchFormat");
	EXPECT_TRUE(Missing.IsError());
	EXPECT_TRUE(Out.IsEmpty());
	const TArray<uint8> Good = Compress(MixedData(1000));
	EXPECT_TRUE(FArchiveLoadCompressedProxy(Good, "NoSuchFormat").IsError());

	FCompression::RegisterFormat(std::make_shared<FFailingFormat>());
	{
		TArray<uint8> Failed;
		FArchiveSaveCompressedProxy Saver(Failed, "Failing");
		// The format exists, so nothing is wrong until Flush asks it to compress the four buffered
		// bytes.
		EXPECT_FALSE(Saver.IsError());
		int32 Value = 1;
		Saver << Value;
		Saver.Flush();
		EXPECT_TRUE(Saver.IsError());
		EXPECT_TRUE(Failed.IsEmpty()); // never a partial stream
		TArray<uint8> Back;
		EXPECT_FALSE(Decompress(Good, Back, "Failing"));
	}
	EXPECT_NE(FCompression::UnregisterFormat("Failing"), nullptr);
	EXPECT_FALSE(FCompression::IsFormatValid("Failing"));
}

TEST(CompressionTest, DamagedStreamsSetTheErrorAndNeverCrash)
{
	const TArray<uint8> Raw = MixedData(300);
	const TArray<uint8> Stream = Compress(Raw);
	// 300 raw bytes need no large buffer, so a big allocation during these reads would mean that a
	// damaged size had been believed.
	FAllocationProbe Probe;
	// Each byte is changed in three ways: lowest bit, highest bit and all bits. A read that still
	// succeeded would mean a byte that no check covers.
	for (int32 At = 0; At < Stream.Num(); ++At)
		for (const uint8 Flip : {0x01, 0x80, 0xFF})
		{
			TArray<uint8> Damaged = Stream;
			Damaged[At] ^= Flip;
			TArray<uint8> Back;
			EXPECT_FALSE(Decompress(Damaged, Back)) << "byte " << At << " flipped by " << int(Flip);
		}
	for (int32 Length = 0; Length < Stream.Num(); ++Length)
	{
		const TArray<uint8> Truncated(Stream.GetData(), Length);
		TArray<uint8> Back;
		EXPECT_FALSE(Decompress(Truncated, Back)) << "truncated to " << Length;
	}
	// Framing is checked before anything is sized from it.
	EXPECT_LT(Probe.LargestAllocation(), size_t(256 * 1024));
}

TEST(CompressionTest, ADamagedLaterChunkZeroesTheWholeArrayRead)
{
	// Large arrays are read a piece at a time and whole chunks straight into them: damage in a later chunk still
	// fails the read as one, with every byte of the array zero.
	const TArray<uint8> Body = MixedData(700 * 1000, 3);
	TArray<uint8> Stream;
	{
		FArchiveSaveCompressedProxy Saver(Stream, NAME_Oodle);
		TArray<uint8> Copy = Body;
		Saver << Copy;
	}
	for (const bool bDamaged : {false, true})
	{
		TArray<uint8> Damaged = Stream;
		if (bDamaged)
			Damaged[Damaged.Num() - 100] ^= 0x40;
		FArchiveLoadCompressedProxy Loader(Damaged, NAME_Oodle);
		TArray<uint8> Back;
		Loader << Back;
		EXPECT_EQ(Loader.IsError(), bDamaged);
		if (bDamaged)
		{
			// The array keeps its full length on failure, so callers must look at the error and
			// not at Num().
			EXPECT_EQ(Back.Num(), Body.Num());
			EXPECT_TRUE(std::all_of(Back.begin(), Back.end(), [](uint8 B) { return B == 0; }));
		}
		else
			EXPECT_EQ(Back, Body);
	}
}

TEST(CompressionTest, OneShotCompressionAndFormatReplacement)
{
	const TArray<uint8> Raw = MixedData(5000);
	const int32 Bound = FCompression::CompressMemoryBound(NAME_Oodle, Raw.Num());
	ASSERT_GT(Bound, 0);
	TArray<uint8> Packed;
	Packed.SetNum(Bound);
	int32 PackedSize = Bound;
	ASSERT_TRUE(FCompression::CompressMemory(NAME_Oodle, Packed.GetData(), PackedSize, Raw.GetData(), Raw.Num()));
	EXPECT_LT(PackedSize, Raw.Num());
	TArray<uint8> Back;
	Back.SetNum(Raw.Num());
	EXPECT_TRUE(FCompression::UncompressMemory(NAME_Oodle, Back.GetData(), Back.Num(), Packed.GetData(), PackedSize));
	EXPECT_EQ(Back, Raw);
	// Room for one byte less than the raw size must fail rather than give a shortened result.
	EXPECT_FALSE(
	    FCompression::UncompressMemory(NAME_Oodle, Back.GetData(), Back.Num() - 1, Packed.GetData(), PackedSize));
	EXPECT_EQ(FCompression::CompressMemoryBound("NoSuchFormat", 10), -1);

	// A test can stand a failing format in for "Oodle" and put the real one back.
	class FFailingOodle : public FFailingFormat
	{
		FName GetCompressionFormatName() const override { return NAME_Oodle; }
	};
	// Registering under a taken name returns the format it replaces, and that pointer is needed to
	// restore the real one.
	const std::shared_ptr<ICompressionFormat> Real = FCompression::RegisterFormat(std::make_shared<FFailingOodle>());
	ASSERT_NE(Real, nullptr);
	int32 Size = Bound;
	EXPECT_FALSE(FCompression::CompressMemory(NAME_Oodle, Packed.GetData(), Size, Raw.GetData(), Raw.Num()));
	// Without this, later tests in the process would compress with the failing format.
	FCompression::RegisterFormat(Real);
	EXPECT_TRUE(FCompression::CompressMemory(NAME_Oodle, Packed.GetData(), Size, Raw.GetData(), Raw.Num()));
}
