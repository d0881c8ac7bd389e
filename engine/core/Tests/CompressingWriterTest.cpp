/*
 * Checks that bytes written straight into a compressing writer give the same stream as compressing
 * the finished array through the plain proxy. Each case is a replayable function: ProxyStream runs
 * it into a memory writer and compresses the result, then the test runs it into the writer and
 * compares bytes, stream and the array loaded back. Bytes and Stream are shared by the cases, so
 * later ones start on the leftovers of earlier ones. The other tests cover failing formats,
 * compression switched off and a reused array.
 */
#include "Core/ArchiveLoadCompressedProxy.h"
#include "Core/ArchiveSaveCompressedProxy.h"
#include "Core/CompressingMemoryWriter.h"
#include "Core/MemoryWriter.h"
#include "MixedData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>

namespace
{
// `Proxy << Copy` stores a four-byte count ahead of the bytes, so Chunk - 4 = 131068 data bytes
// fill the first chunk exactly and one more starts a second.
constexpr int32 Chunk = 128 * 1024;

// What a saver does to its archive: the bytes in pieces, with patches and overwrites along the way.
using FWriting = std::function<void(FArchive&)>;

// Data and piece sizes are drawn from Seed inside the returned function, so each run repeats the
// same writes. AfterPiece gets the bytes written by this run, which is the archive position only
// if writing began at zero.
FWriting InPieces(int32 Size, uint32 Seed, std::function<void(FArchive&, int64)> AfterPiece = {})
{
	return [Size, Seed, AfterPiece](FArchive& Ar)
	{
		TArray<uint8> Data = MixedData(Size, Seed);
		std::mt19937 Random(Seed);
		for (int32 At = 0; At < Size;)
		{
			const int32 Take = std::min<int32>(Size - At, 1 + int32(Random() % 3000));
			Ar.Serialize(Data.GetData() + At, Take);
			At += Take;
			if (AfterPiece)
				AfterPiece(Ar, At);
		}
	};
}

// The stream the plain compressing proxy makes of the same bytes, as `Proxy << Bytes`.
TArray<uint8> ProxyStream(const FWriting& Write, TArray<uint8>& Raw)
{
	Raw.Reset();
	{
		FMemoryWriter Writer(Raw);
		Write(Writer);
	}
	TArray<uint8> Stream;
	FArchiveSaveCompressedProxy Proxy(Stream, NAME_Oodle);
	TArray<uint8> Copy = Raw;
	Proxy << Copy;
	// Flushed by hand so that the last, partly filled chunk is in Stream before the return.
	Proxy.Flush();
	return Stream;
}

void PatchWord(FArchive& Ar, int64 Position, int32 Value)
{
	Ar.Patch(Position, &Value, sizeof(Value));
}
} // namespace

TEST(CompressingWriterTest, TheStreamIsTheProxysStreamOfTheArrayHoweverItWasWritten)
{
	struct FCase
	{
		const char* Name;
		FWriting Write;
	};
	const FCase Cases[] = {
	    {"one byte", InPieces(1, 1)},
	    {"a first chunk one short of full", InPieces(Chunk - 5, 2)},
	    {"exactly one chunk with the count", InPieces(Chunk - 4, 3)},
	    {"one byte into the second chunk", InPieces(Chunk - 3, 4)},
	    {"many chunks in small pieces", InPieces(3 * 1024 * 1024 + 17, 5)},
	    {"one large write",
	     [](FArchive& Ar)
	     {
		     TArray<uint8> Data = MixedData(2 * 1024 * 1024, 6);
		     Ar.Serialize(Data.GetData(), Data.Num());
	     }},
	    {"a count at the start filled in at the end",
	     [](FArchive& Ar)
	     {
		     InPieces(1024 * 1024, 7)(Ar);
		     PatchWord(Ar, 10, int32(Ar.Tell()));
	     }},
	    {"sizes filled in far back, into chunks long handed over",
	     InPieces(2 * 1024 * 1024, 8,
	              [](FArchive& Ar, int64 At)
	              {
		              // For At = 1500002, a multiple of 7, the patch goes to 1500002 - 1200000 - 2
		              // = 300000: the third chunk, while writing has reached the twelfth.
		              if (At > 1500 * 1000 && At % 7 == 0)
			              PatchWord(Ar, At - 1200 * 1000 - At % 1000, int32(At));
	              })},
	    {"bytes written again after seeking back",
	     [](FArchive& Ar)
	     {
		     InPieces(1536 * 1024, 9)(Ar);
		     const int64 End = Ar.Tell();
		     TArray<uint8> Again = MixedData(3 * Chunk, 10);
		     // Rewrites bytes 131172 to 524387, which with the count in front touches the second
		     // to fifth chunks and stays inside the 1572864 already written.
		     Ar.Seek(Chunk + 100);
		     Ar.Serialize(Again.GetData(), Again.Num());
		     Ar.Seek(End);
		     InPieces(300 * 1000, 11)(Ar);
	     }},
	};
	TArray<uint8> Bytes = MixedData(5000, 12); // old contents and room from an earlier use
	TArray<uint8> Stream{1, 2, 3};
	for (const FCase& Case : Cases)
	{
		TArray<uint8> Raw;
		const TArray<uint8> Expected = ProxyStream(Case.Write, Raw);
		{
			FCompressingMemoryWriter Writer(Bytes, Stream, true, NAME_Oodle);
			EXPECT_TRUE(Writer.IsCompressing());
			Case.Write(Writer);
			EXPECT_FALSE(Writer.IsError()) << Case.Name;
			EXPECT_TRUE(Writer.Finish()) << Case.Name;
			int32 After = 0;
			Writer << After;
			EXPECT_TRUE(Writer.IsError()) << "nothing is written once the stream is complete";
		}
		// The first case writes one byte over 5000 old ones, so equality also shows that leftovers
		// were cut and that the refused After left no trace.
		EXPECT_EQ(Bytes, Raw) << Case.Name;
		EXPECT_EQ(Stream, Expected) << Case.Name;
		FArchiveLoadCompressedProxy Loader(Stream, NAME_Oodle);
		TArray<uint8> Back;
		Loader << Back;
		EXPECT_FALSE(Loader.IsError()) << Case.Name;
		EXPECT_EQ(Back, Raw) << Case.Name;
	}
}

TEST(CompressingWriterTest, WithoutCompressionOrWithAFailingFormatFinishRefusesAndLeavesNoStream)
{
	class FFailsAfterSome : public ICompressionFormat
	{
	public:
		FName GetCompressionFormatName() const override { return "FailsAfterSome"; }
		int64 GetCompressedBufferSize(int64 RawSize) const override { return RawSize + 16; }
		bool Compress(void* Out, int64& OutSize, const void* In, int64 InSize, ECompressionFlags) override
		{
			// The third chunk fails (the worker's or the finishing thread's, whichever gets it).
			if (++Calls == 3)
				return false;
			std::memcpy(Out, In, size_t(InSize));
			OutSize = InSize;
			return true;
		}
		bool Uncompress(void*, int64, const void*, int64) override { return false; }
		// Atomic because Compress may be called from a worker and from the finishing thread.
		std::atomic<int32> Calls{0};
	};
	FCompression::RegisterFormat(std::make_shared<FFailsAfterSome>());
	const TArray<uint8> Data = MixedData(1024 * 1024, 13);
	for (const FName Format : {FName("FailsAfterSome"), FName("NoSuchFormat")})
	{
		// The old stream contents must go even though no new stream takes their place.
		TArray<uint8> Bytes, Stream{1, 2};
		FCompressingMemoryWriter Writer(Bytes, Stream, true, Format);
		Writer.Serialize(const_cast<uint8*>(Data.GetData()), Data.Num());
		EXPECT_FALSE(Writer.Finish()) << Format.ToString();
		EXPECT_TRUE(Stream.IsEmpty()) << Format.ToString();
		EXPECT_EQ(Bytes, Data) << "the bytes themselves are all there";
	}
	EXPECT_NE(FCompression::UnregisterFormat("FailsAfterSome"), nullptr);

	TArray<uint8> Bytes, Stream;
	FCompressingMemoryWriter Plain(Bytes, Stream, false, NAME_Oodle);
	EXPECT_FALSE(Plain.IsCompressing());
	Plain.Serialize(const_cast<uint8*>(Data.GetData()), Data.Num());
	PatchWord(Plain, 0, 7);
	EXPECT_FALSE(Plain.Finish());
	EXPECT_TRUE(Stream.IsEmpty());
	EXPECT_EQ(Bytes.Num(), Data.Num());
	EXPECT_EQ(Bytes[0], 7);
	PatchWord(Plain, Data.Num() - 2, 1);
	EXPECT_TRUE(Plain.IsError()) << "a patch past the end is refused as a memory writer refuses it";
}

TEST(CompressingWriterTest, AReusedArrayHoldsExactlyWhatWasWrittenOnceTheWriterIsClosedOrGone)
{
	const TArray<uint8> Data = MixedData(1000, 14);
	TArray<uint8> Bytes = MixedData(300 * 1024, 15), Stream;
	{
		FCompressingMemoryWriter Plain(Bytes, Stream, false, NAME_Oodle);
		Plain.Serialize(const_cast<uint8*>(Data.GetData()), 600);
		EXPECT_EQ(Plain.TotalSize(), 600);
		// Bytes 598 to 601 cross the 600 written, although the array came in with 307200.
		PatchWord(Plain, 598, 1);
		EXPECT_TRUE(Plain.IsError()) << "a patch past what was written is refused, old bytes behind it or not";
	}
	EXPECT_EQ(Bytes, TArray<uint8>(Data.GetData(), 600));

	// Starts at offset zero over the 600 bytes left above. Close cuts them to 100, and the next
	// write continues there to make 1000.
	FCompressingMemoryWriter Plain(Bytes, Stream, false, NAME_Oodle);
	Plain.Serialize(const_cast<uint8*>(Data.GetData()), 100);
	EXPECT_TRUE(Plain.Close());
	EXPECT_EQ(Bytes, TArray<uint8>(Data.GetData(), 100));
	Plain.Serialize(const_cast<uint8*>(Data.GetData()) + 100, 900);
	EXPECT_TRUE(Plain.Close());
	EXPECT_EQ(Bytes, Data) << "writing goes on after a close";
}
