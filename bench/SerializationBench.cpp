// Tagged property streams against plain archive writes of the same fields.
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "UObject/ClassBuilder.h"
#include "UObject/ObjectGlobals.h"

#include <benchmark/benchmark.h>

// Measures what reflection-driven property serialization costs next to streaming the same twenty
// fields by hand. One rooted source object is filled once and shared by the write and read
// benchmarks; a second rooted object receives what the reads decode. The bTagged template flag
// picks Serialize or SerializePlain at compile time, so the timed loops carry no branch for it.
// Reads must decode bytes produced by the same path, which is why BM_Read gets its input from
// Write with its own flag.
class UBenchSave : public UObject
{
	DECLARE_CLASS(UBenchSave, UObject)
	static void RegisterReflection(TClassBuilder<UBenchSave>& B)
	{
		B.Property("A", &UBenchSave::A, CPF_SaveGame);
		B.Property("B", &UBenchSave::B, CPF_SaveGame);
		B.Property("C", &UBenchSave::C, CPF_SaveGame);
		B.Property("D", &UBenchSave::D, CPF_SaveGame);
		B.Property("E", &UBenchSave::E, CPF_SaveGame);
		B.Property("F", &UBenchSave::F, CPF_SaveGame);
		B.Property("G", &UBenchSave::G, CPF_SaveGame);
		B.Property("bH", &UBenchSave::bH, CPF_SaveGame);
		B.Property("bI", &UBenchSave::bI, CPF_SaveGame);
		B.Property("J", &UBenchSave::J, CPF_SaveGame);
		B.Property("K", &UBenchSave::K, CPF_SaveGame);
		B.Property("L", &UBenchSave::L, CPF_SaveGame);
		B.Property("M", &UBenchSave::M, CPF_SaveGame);
		B.Property("N", &UBenchSave::N, CPF_SaveGame);
		B.Property("O", &UBenchSave::O, CPF_SaveGame);
		B.Property("P", &UBenchSave::P, CPF_SaveGame);
		B.Property("Q", &UBenchSave::Q, CPF_SaveGame);
		B.Property("R", &UBenchSave::R, CPF_SaveGame);
		B.Property("S", &UBenchSave::S, CPF_SaveGame);
		B.Property("T", &UBenchSave::T, CPF_SaveGame);
	}

	int32 A = 0, B = 0, C = 0, D = 0;
	float E = 0, F = 0;
	double G = 0;
	bool bH = false, bI = false;
	FString J, K;
	FName L, M;
	FVector N, O;
	FRotator P;
	TArray<int32> Q;
	TArray<FString> R;
	TMap<FString, int32> S;
	int64 T = 0;

	// Q.Add appends, so a second call on the same object would double Q to 32 elements and change
	// the measured payload; MakeSource calls this once.
	void Fill()
	{
		A = 1, B = 2, C = 3, D = 4, E = 5.5f, F = 6.5f, G = 7.25, bH = true, bI = true;
		J = "Checkpoint_Forest_North", K = "Some longer descriptive text for the save slot";
		L = "Door_12", M = "Quest.Main.Stage3";
		N = FVector(100.5, -200.25, 50), O = FVector(1, 2, 3), P = FRotator(10, 20, 30);
		// Q becomes 0, 3, 6 and so on up to 45.
		for (int32 I = 0; I < 16; ++I)
			Q.Add(I * 3);
		R = {"Sword", "Shield", "Potion", "Key"};
		S.Add("Gold", 500);
		S.Add("Xp", 12000);
		S.Add("Level", 12);
		// 2^40 does not fit in 32 bits, so a narrowed T would lose its value.
		T = 1ll << 40;
	}

	// The same fields written by hand, as a native Serialize would.
	void SerializePlain(FArchive& Ar)
	{
		// The order here is the format: nothing names the fields, and the same chain both writes
		// and reads, so a reordering changes both directions together.
		Ar << A << B << C << D << E << F << G << bH << bI << J << K << L << M << N << O << P << Q << R << S << T;
	}
};
IMPLEMENT_CLASS(UBenchSave, SerializationBench)

namespace
{
UBenchSave* MakeSource()
{
	// The function-local static runs the lambda on the first call only; AddToRoot keeps the object
	// from garbage collection, as a plain static pointer would not.
	static UBenchSave* Source = []
	{
		UBenchSave* Object = NewObject<UBenchSave>(GetTransientPackage(), "BenchSource");
		Object->AddToRoot();
		Object->Fill();
		return Object;
	}();
	return Source;
}

UBenchSave* MakeTarget()
{
	static UBenchSave* Target = []
	{
		UBenchSave* Object = NewObject<UBenchSave>(GetTransientPackage(), "BenchTarget");
		Object->AddToRoot();
		return Object;
	}();
	return Target;
}

template <bool bTagged>
TArray<uint8> Write(UBenchSave* Object)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes, true);
	Writer.SetSaveGame(true);
	if constexpr (bTagged)
		Object->Serialize(Writer);
	else
		Object->SerializePlain(Writer);
	return Bytes;
}

template <bool bTagged>
void BM_Write(benchmark::State& State)
{
	UBenchSave* Source = MakeSource();
	TArray<uint8> Bytes;
	Bytes.Reserve(4096);
	for (auto _ : State)
	{
		// Empties the array for the new writer, so each pass produces one payload instead of
		// appending to the last.
		Bytes.Reset();
		FMemoryWriter Writer(Bytes, true);
		Writer.SetSaveGame(true);
		if constexpr (bTagged)
			Source->Serialize(Writer);
		else
			Source->SerializePlain(Writer);
		benchmark::DoNotOptimize(Bytes.GetData());
	}
	// Bytes holds just the final pass, and the source never changes, so its size times the
	// iteration count gives the total.
	State.SetBytesProcessed(int64(State.iterations()) * Bytes.Num());
	State.counters["bytes"] = double(Bytes.Num());
}

template <bool bTagged>
void BM_Read(benchmark::State& State)
{
	// Built before the loop, so encoding is not part of the read time.
	const TArray<uint8> Bytes = Write<bTagged>(MakeSource());
	// The target is not cleared between passes: from the second one on, reads land in fields and
	// containers that are already populated.
	UBenchSave* Target = MakeTarget();
	for (auto _ : State)
	{
		FMemoryReader Reader(Bytes, true);
		Reader.SetSaveGame(true);
		if constexpr (bTagged)
			Target->Serialize(Reader);
		else
			Target->SerializePlain(Reader);
		if (Reader.IsError())
			State.SkipWithError("read failed");
	}
	State.SetBytesProcessed(int64(State.iterations()) * Bytes.Num());
}

BENCHMARK(BM_Write<true>)->Name("TaggedWrite");
BENCHMARK(BM_Read<true>)->Name("TaggedRead");
BENCHMARK(BM_Write<false>)->Name("PlainWrite");
BENCHMARK(BM_Read<false>)->Name("PlainRead");
} // namespace

BENCHMARK_MAIN();
