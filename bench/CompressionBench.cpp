// The chunked compressed proxies against one-shot zstd of the same bytes.
#include "Core/ArchiveLoadCompressedProxy.h"
#include "Core/ArchiveSaveCompressedProxy.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <random>

namespace
{
// About 1 MB: text-like runs mixed with random bytes, as a save body of strings and numbers looks.
const TArray<uint8>& MixedData()
{
	// Built once and shared, so both benchmarks compress identical bytes and their ratios can be
	// compared.
	static const TArray<uint8> Data = []
	{
		std::mt19937 Random(42);
		TArray<uint8> Out;
		const int32 Size = 1 << 20;
		Out.Reserve(Size);
		while (Out.Num() < Size)
		{
			const bool bText = Random() % 3 != 0;
			const int32 Run = 16 + int32(Random() % 96);
			// The literal has 33 letters, so the modulo never reaches its terminator. Adding Run
			// shifts the starting letter: a run of 40 begins at index 7. The size test cuts the
			// last run at exactly 1 << 20 bytes.
			for (int32 I = 0; I < Run && Out.Num() < Size; ++I)
				Out.Add(bText ? uint8("PlayerLocationHealthInventorySlot"[(I + Run) % 33]) : uint8(Random()));
		}
		return Out;
	}();
	return Data;
}

void BM_CompressedProxyWriteRead(benchmark::State& State)
{
	const TArray<uint8>& Raw = MixedData();
	TArray<uint8> Stream;
	TArray<uint8> Back;
	Back.SetNum(Raw.Num());
	for (auto _ : State)
	{
		{
			// The scope ends the saver, after its Flush, before the loader reads the same Stream.
			FArchiveSaveCompressedProxy Saver(Stream, NAME_Oodle);
			Saver.Serialize(const_cast<uint8*>(Raw.GetData()), Raw.Num());
			Saver.Flush();
		}
		FArchiveLoadCompressedProxy Loader(Stream, NAME_Oodle);
		Loader.Serialize(Back.GetData(), Back.Num());
		benchmark::DoNotOptimize(Back.GetData());
	}
	State.SetBytesProcessed(State.iterations() * Raw.Num());
	// Packed size over raw size, so lower is better: 0.4 means 40 percent remains.
	State.counters["ratio"] = double(Stream.Num()) / Raw.Num();
}
BENCHMARK(BM_CompressedProxyWriteRead)->Unit(benchmark::kMillisecond);

void BM_RawZstdOneShot(benchmark::State& State)
{
	const TArray<uint8>& Raw = MixedData();
	TArray<uint8> Packed;
	// The worst-case bound, so compression cannot run out of room even on data that does not
	// shrink.
	Packed.SetNum(int32(ZSTD_compressBound(Raw.Num())));
	TArray<uint8> Back;
	Back.SetNum(Raw.Num());
	size_t PackedSize = 0;
	for (auto _ : State)
	{
		PackedSize = ZSTD_compress(Packed.GetData(), Packed.Num(), Raw.GetData(), Raw.Num(), 3);
		ZSTD_decompress(Back.GetData(), Back.Num(), Packed.GetData(), PackedSize);
		benchmark::DoNotOptimize(Back.GetData());
	}
	State.SetBytesProcessed(State.iterations() * Raw.Num());
	State.counters["ratio"] = double(PackedSize) / Raw.Num();
}
BENCHMARK(BM_RawZstdOneShot)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
