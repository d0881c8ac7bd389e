// The global-variable store's get and set per kind over 100,000 keys, changed and unchanged values, against a
// plain hash map of the same key and value types. No listener is bound, so the figures are the store's own cost.
#include "Core/GameThread.h"
#include "Core/GameplayTagsManager.h"
#include "Engine/Engine.h"
#include "GameFramework/Actor.h"
#include "GlobalVarHandler.h"
#include "UObject/ObjectGlobals.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int32 NumKeys = 100000;

// Everything the benchmarks share: engine, world, store, sample values and keys. The constructor's
// order matters, as the thread is claimed and the engine created before the world, and the actors
// need the world to spawn into.
struct FBenchWorld
{
	FBenchWorld()
	{
		SetGameThreadToCurrent();
		UEngine::CreateEngine();
		World = UWorld::CreateWorld(EWorldType::Game, true, "GlobalVarBench");
		Handler = NewObject<UGlobalVarHandler>(GetTransientPackage());
		// A raw pointer in a plain struct does not keep an object alive, so the handler and both
		// plain objects are rooted. The actors belong to the world instead.
		Handler->AddToRoot();
		ObjectA = NewObject<UObject>(GetTransientPackage());
		ObjectB = NewObject<UObject>(GetTransientPackage());
		ObjectA->AddToRoot();
		ObjectB->AddToRoot();
		ActorA = World->SpawnActor(AActor::StaticClass());
		ActorB = World->SpawnActor(AActor::StaticClass());
		Parent = FGameplayTagsManager::Get().AddTag("Bench.Value");
		Child = FGameplayTagsManager::Get().AddTag("Bench.Value.Child");
		Other = FGameplayTagsManager::Get().AddTag("Bench.Other");
		Keys.Reserve(NumKeys);
		for (int32 I = 0; I < NumKeys; ++I)
			Keys.Add(FGameplayTagsManager::Get().AddTag(FName(FString::Printf("Bench.Key.K%d", I))));
	}
	UWorld* World = nullptr;
	UGlobalVarHandler* Handler = nullptr;
	UObject* ObjectA = nullptr;
	UObject* ObjectB = nullptr;
	AActor* ActorA = nullptr;
	AActor* ActorB = nullptr;
	FGameplayTag Parent, Child, Other;
	TArray<FGameplayTag> Keys;
};

// A function-local static, so the engine and the 100,000 tags are made at the first call from a
// running benchmark and not during static initialisation. Later calls return the same instance, so
// state left in the handler would carry over between benchmarks.
FBenchWorld& Bench()
{
	static FBenchWorld World;
	return World;
}

// Per kind: a start value, one that the change test finds different (Changed) and one it finds equal but that is
// not the same bits where the kind allows it (Unchanged), so the comparison does its full work.
#define GLOBALVAR_BENCH_KIND(KindName, ValueType, StartValue, ChangedValue, UnchangedValue)                            \
	struct F##KindName##Kind                                                                                           \
	{                                                                                                                  \
		using V = ValueType;                                                                                           \
		static V Start() { return StartValue; }                                                                        \
		static V Changed() { return ChangedValue; }                                                                    \
		static V Unchanged() { return UnchangedValue; }                                                                \
		static V Get(UGlobalVarHandler* H, const FGameplayTag& K) { return H->Get##KindName##Key(K); }                 \
		static void Set(UGlobalVarHandler* H, const FGameplayTag& K, const V& Value)                                   \
		{                                                                                                              \
			H->Set##KindName##Key(K, Value);                                                                           \
		}                                                                                                              \
		static TMap<FGameplayTag, V>& Map(UGlobalVarHandler* H) { return H->KindName##Map; }                           \
	};

// This line makes FBoolKind, whose Get calls GetBoolKey and whose Map is BoolMap. The last
// argument leans on the tolerance of the store's change test: 0.0005 for a float, 0.005 on one
// axis for a vector, another letter case for names, strings and paths. If that test becomes
// stricter, the unchanged runs start to measure changes.
GLOBALVAR_BENCH_KIND(Bool, bool, false, true, false)
GLOBALVAR_BENCH_KIND(Float, float, 1.0f, 2.0f, 1.0005f)
GLOBALVAR_BENCH_KIND(Int, int32, 1, 2, 1)
GLOBALVAR_BENCH_KIND(Byte, uint8, 1, 2, 1)
GLOBALVAR_BENCH_KIND(Vector, FVector, FVector(1, 2, 3), FVector(1, 2, 4), FVector(1, 2, 3.005))
GLOBALVAR_BENCH_KIND(Rotator, FRotator, FRotator(0, 0, 0), FRotator(0, 90, 0), FRotator(0, 10, 0))
GLOBALVAR_BENCH_KIND(Name, FName, FName("Foo"), FName("Bar"), FName("foo"))
GLOBALVAR_BENCH_KIND(String, FString, FString("value abc"), FString("value abd"), FString("VALUE ABC"))
GLOBALVAR_BENCH_KIND(Text, FText, FText::FromString("value abc"), FText::FromString("value abd"),
                     FText::FromString("VALUE ABC"))
GLOBALVAR_BENCH_KIND(Class, UClass*, UObject::StaticClass(), AActor::StaticClass(), UObject::StaticClass())
GLOBALVAR_BENCH_KIND(Object, UObject*, Bench().ObjectA, Bench().ObjectB, Bench().ObjectA)
GLOBALVAR_BENCH_KIND(Actor, AActor*, Bench().ActorA, Bench().ActorB, Bench().ActorA)
// A parent over its child is a change, the child back over the parent is not; an unrelated tag changes both ways.
GLOBALVAR_BENCH_KIND(Tag, FGameplayTag, Bench().Child, Bench().Other, Bench().Child)
GLOBALVAR_BENCH_KIND(SoftPtr, TSoftObjectPtr<UObject>, TSoftObjectPtr<UObject>(FSoftObjectPath("/Game/A.A")),
                     TSoftObjectPtr<UObject>(FSoftObjectPath("/Game/B.B")),
                     TSoftObjectPtr<UObject>(FSoftObjectPath("/game/a.a")))
GLOBALVAR_BENCH_KIND(SoftClass, TSoftClassPtr<UObject>, TSoftClassPtr<UObject>(FSoftObjectPath("/Game/A.A_C")),
                     TSoftClassPtr<UObject>(FSoftObjectPath("/Game/B.B_C")),
                     TSoftClassPtr<UObject>(FSoftObjectPath("/game/a.a_c")))
#undef GLOBALVAR_BENCH_KIND

template <typename Kind>
void Fill(TMap<FGameplayTag, typename Kind::V>& Map)
{
	// Writes straight into the map without going through the setters. With every key present
	// beforehand, the timed loops only meet existing entries and never pay for an insertion or for
	// growth.
	Map.Empty();
	for (const FGameplayTag& Key : Bench().Keys)
		Map.Add(Key, Kind::Start());
}

template <typename Kind>
void BM_StoreGet(benchmark::State& State)
{
	UGlobalVarHandler* Handler = Bench().Handler;
	Fill<Kind>(Kind::Map(Handler));
	const TArray<FGameplayTag>& Keys = Bench().Keys;
	int32 I = 0;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Kind::Get(Handler, Keys[I]));
		I = I + 1 == NumKeys ? 0 : I + 1;
	}
	// The handler outlives this run, so its map is emptied for whichever benchmark comes next.
	Kind::Map(Handler).Empty();
}

template <typename Kind>
void BM_MapGet(benchmark::State& State)
{
	TMap<FGameplayTag, typename Kind::V> Map;
	Fill<Kind>(Map);
	const TArray<FGameplayTag>& Keys = Bench().Keys;
	int32 I = 0;
	for (auto _ : State)
	{
		const typename Kind::V* Found = Map.Find(Keys[I]);
		// The expression yields a V by value, as Kind::Get does, so strings and texts pay for a
		// copy on both sides of the comparison.
		benchmark::DoNotOptimize(Found ? *Found : typename Kind::V());
		I = I + 1 == NumKeys ? 0 : I + 1;
	}
}

// Changed: each pass over the keys swaps every value between the start and the changed one.
template <typename Kind, bool bChanged>
void BM_StoreSet(benchmark::State& State)
{
	UGlobalVarHandler* Handler = Bench().Handler;
	Fill<Kind>(Kind::Map(Handler));
	const TArray<FGameplayTag>& Keys = Bench().Keys;
	// Fill leaves Start in every entry, so pass 0 writes the first value over it and pass 1 writes
	// Start back. A changed pair must therefore count as different in both directions, and an
	// unchanged pair as equal in both.
	const typename Kind::V Values[2] = {bChanged ? Kind::Changed() : Kind::Unchanged(), Kind::Start()};
	int32 I = 0, Pass = 0;
	for (auto _ : State)
	{
		Kind::Set(Handler, Keys[I], Values[Pass]);
		if (++I == NumKeys)
		{
			I = 0;
			// The value flips once per full pass and not per call. NumKeys is even, so flipping on
			// each call would give a key the same value every time round and the changed run would
			// stop changing anything after its first pass.
			Pass ^= 1;
		}
	}
	Kind::Map(Handler).Empty();
}

// The baseline assigns without comparing, so one version stands against both the changed and the
// unchanged run of the store. FindOrAdd always finds here, because Fill has added every key.
template <typename Kind>
void BM_MapSet(benchmark::State& State)
{
	TMap<FGameplayTag, typename Kind::V> Map;
	Fill<Kind>(Map);
	const TArray<FGameplayTag>& Keys = Bench().Keys;
	const typename Kind::V Values[2] = {Kind::Changed(), Kind::Start()};
	int32 I = 0, Pass = 0;
	for (auto _ : State)
	{
		Map.FindOrAdd(Keys[I]) = Values[Pass];
		if (++I == NumKeys)
		{
			I = 0;
			Pass ^= 1;
		}
	}
}
} // namespace

// Five rows per kind, with each map baseline next to its store counterpart. The explicit names
// replace the true or false template argument in the output: Bool gives
// BM_StoreSetChanged<FBoolKind>.
#define GLOBALVAR_BENCH_REGISTER(KindName)                                                                             \
	BENCHMARK_TEMPLATE(BM_MapGet, F##KindName##Kind);                                                                  \
	BENCHMARK_TEMPLATE(BM_StoreGet, F##KindName##Kind);                                                                \
	BENCHMARK_TEMPLATE(BM_MapSet, F##KindName##Kind);                                                                  \
	BENCHMARK_TEMPLATE(BM_StoreSet, F##KindName##Kind, false)->Name("BM_StoreSetUnchanged<F" #KindName "Kind>");       \
	BENCHMARK_TEMPLATE(BM_StoreSet, F##KindName##Kind, true)->Name("BM_StoreSetChanged<F" #KindName "Kind>");
// Registration happens before main and only records the functions, so it does not build the shared
// world. A new kind needs a line here as well as its GLOBALVAR_BENCH_KIND line above.
GLOBALVAR_BENCH_REGISTER(Bool)
GLOBALVAR_BENCH_REGISTER(Float)
GLOBALVAR_BENCH_REGISTER(Int)
GLOBALVAR_BENCH_REGISTER(Byte)
GLOBALVAR_BENCH_REGISTER(Vector)
GLOBALVAR_BENCH_REGISTER(Rotator)
GLOBALVAR_BENCH_REGISTER(Name)
GLOBALVAR_BENCH_REGISTER(String)
GLOBALVAR_BENCH_REGISTER(Text)
GLOBALVAR_BENCH_REGISTER(Class)
GLOBALVAR_BENCH_REGISTER(Object)
GLOBALVAR_BENCH_REGISTER(Actor)
GLOBALVAR_BENCH_REGISTER(Tag)
GLOBALVAR_BENCH_REGISTER(SoftPtr)
GLOBALVAR_BENCH_REGISTER(SoftClass)

BENCHMARK_MAIN();
