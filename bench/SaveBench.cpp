// Level save and level load of worlds of 1,000 to 10,000 saveable actors (20 save-game members of mixed kinds, five
// saved components each) in both save methods, the actor restore on the game thread against the threaded one, and
// zstd alone over the very bytes a save compresses. Our save and load times are printed as ratios to zstd's and the
// cost per actor is compared across sizes at the end: it should stay flat.
#include "Components/SceneComponent.h"
#include "Core/ArchiveLoadCompressedProxy.h"
#include "Core/FileHelper.h"
#include "Core/MemoryWriter.h"
#include "Engine/GameInstance.h"
#include "Engine/Level.h"
#include "Engine/LevelActorDesc.h"
#include "Engine/LevelStreaming.h"
#include "Engine/World.h"
#include "Framework/ConsoleSaveGameSystemFake.h"
#include "Framework/PlatformFeaturesModule.h"
#include "GameFramework/Actor.h"
#include "GameFramework/GameModeBase.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "QVLActorSaveInterface.h"
#include "QVLAsyncActions.h"
#include "QVLCompSaveInterface.h"
#include "QVLObject.h"
#include "QVLPluginSettings.h"
#include "Testing/AsyncActionNode.h"
#include "Testing/TestEngine.h"
#include "UObject/ClassBuilder.h"
#include "WorldPartition/WorldPartition.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

// Stands for the struct-typed members of a real actor. Its fields are registered without
// CPF_SaveGame; the flag sits on the crate's Stats member that holds the struct.
struct FBenchStats
{
	int32 Rank = 0;
	float Weight = 0.f;
	FString Label;
};
DECLARE_STRUCT(FBenchStats, SaveBench)

void RegisterStructMembers(TStructBuilder<FBenchStats>& B)
{
	// A field left out here has no registered property, so a new member of the struct needs its
	// own line.
	B.Property("Rank", &FBenchStats::Rank);
	B.Property("Weight", &FBenchStats::Weight);
	B.Property("Label", &FBenchStats::Label);
}

// One of an actor's five saved components.
class UBenchPart : public USceneComponent, public IQVLCompSaveInterface
{
	DECLARE_CLASS(UBenchPart, USceneComponent)
	static void RegisterReflection(TClassBuilder<UBenchPart>& B)
	{
		B.Interface<IQVLCompSaveInterface>();
		// One integer, one float, one name and one string, each flagged CPF_SaveGame. With five
		// parts to a crate this adds twenty component values to the actor's own twenty.
		B.Property("Charge", &ThisClass::Charge, CPF_SaveGame);
		B.Property("Heat", &ThisClass::Heat, CPF_SaveGame);
		B.Property("Mode", &ThisClass::Mode, CPF_SaveGame);
		B.Property("Note", &ThisClass::Note, CPF_SaveGame);
	}
	int32 Charge = 0;
	float Heat = 0.f;
	FName Mode;
	FString Note;
};

// The actor that fills the measured worlds. Its constructor builds the five parts and Fill gives
// every member a value computed from the crate's number, so the same number gives the same
// contents in each world.
class ABenchCrate : public AActor, public IQVLActorSaveInterface
{
	DECLARE_CLASS(ABenchCrate, AActor)
	static void RegisterReflection(TClassBuilder<ABenchCrate>& B)
	{
		B.Interface<IQVLActorSaveInterface>();
		// Twenty properties, from plain numbers to a struct, an array and a map. Adding or
		// removing one changes the bytes per actor, so figures from before and after such a change
		// can't be compared.
		B.Property("Health", &ThisClass::Health, CPF_SaveGame);
		B.Property("Ammo", &ThisClass::Ammo, CPF_SaveGame);
		B.Property("Tier", &ThisClass::Tier, CPF_SaveGame);
		B.Property("Gold", &ThisClass::Gold, CPF_SaveGame);
		B.Property("Stamina", &ThisClass::Stamina, CPF_SaveGame);
		B.Property("Speed", &ThisClass::Speed, CPF_SaveGame);
		B.Property("Armor", &ThisClass::Armor, CPF_SaveGame);
		B.Property("Age", &ThisClass::Age, CPF_SaveGame);
		B.Property("bOpened", &ThisClass::bOpened, CPF_SaveGame);
		B.Property("Team", &ThisClass::Team, CPF_SaveGame);
		B.Property("Title", &ThisClass::Title, CPF_SaveGame);
		B.Property("Keeper", &ThisClass::Keeper, CPF_SaveGame);
		B.Property("Faction", &ThisClass::Faction, CPF_SaveGame);
		B.Property("Mood", &ThisClass::Mood, CPF_SaveGame);
		B.Property("Home", &ThisClass::Home, CPF_SaveGame);
		B.Property("Target", &ThisClass::Target, CPF_SaveGame);
		B.Property("Facing", &ThisClass::Facing, CPF_SaveGame);
		B.Property("Stats", &ThisClass::Stats, CPF_SaveGame);
		B.Property("Inventory", &ThisClass::Inventory, CPF_SaveGame);
		B.Property("Counters", &ThisClass::Counters, CPF_SaveGame);
	}
	ABenchCrate()
	{
		// Part 0 is made first because it becomes the root that the other four attach to. The
		// actor's location is therefore this part's location.
		Parts[0] = CreateDefaultSubobject<UBenchPart>("Body");
		SetRootComponent(Parts[0]);
		const char* Names[] = {"Lid", "Lock", "Light", "Label"};
		for (int32 I = 1; I < 5; ++I)
		{
			// Names holds only the four attached parts, hence the shift by one: part 1 is Lid and
			// part 4 is Label.
			Parts[I] = CreateDefaultSubobject<UBenchPart>(Names[I - 1]);
			Parts[I]->SetupAttachment(Parts[0]);
		}
	}

	// Values that differ from actor to actor, so the body does not compress to nothing.
	void Fill(int32 I)
	{
		// Runs from 100 down to 4 and then starts again: crate 96 gets 4, crate 97 gets 100.
		Health = 100 - I % 97;
		// The product is taken before the remainder: crate 100 gives 700 % 311 = 78.
		Ammo = I * 7 % 311;
		Tier = I % 5;
		Gold = int64(I) * 1013;
		Stamina = float(I % 100) * 0.5f;
		Speed = 300.f + float(I % 17);
		Armor = float(I % 13) * 1.25f;
		Age = double(I) * 0.001;
		bOpened = I % 3 == 0;
		Team = uint8(I % 4);
		Title = FString::Printf("Crate number %d", I);
		Keeper = I % 2 ? "Ann" : "Bob";
		Faction = I % 2 ? FName("North") : FName("South");
		Mood = FName(FString::Printf("Mood%d", I % 8));
		Home = FVector(I, I * 2, I % 50);
		Target = FVector(-I, 3.5 * I, 12);
		Facing = FRotator(0, I % 360, 0);
		Stats = {I % 10, float(I) * 0.1f, FString::Printf("Stats%d", I)};
		// The array and the map are emptied first, so filling a crate a second time replaces its
		// contents; otherwise the inventory would grow from eight entries to sixteen.
		Inventory.Reset();
		// Crate 30 gets 930, 961, 992, 23 and so on. The pattern repeats every 1,000 crates, so
		// crates 0 and 1000 hold the same inventory.
		for (int32 K = 0; K < 8; ++K)
			Inventory.Add((I + K) * 31 % 1000);
		Counters.Empty();
		Counters.Add("Opened", I % 9);
		Counters.Add("Kicked", I % 4);
		Counters.Add("Looted", I % 2);
		Counters.Add("Moved", I % 6);
		// Lays the crates out in rows of 100, 100 units apart. The integer division picks the row:
		// crate 1234 stands at X 3400, Y 1200.
		SetActorLocation(FVector(I % 100 * 100.0, I / 100 * 100.0, 0));
		for (int32 K = 0; K < 5; ++K)
		{
			Parts[K]->Charge = I + K;
			// Crate 9, part 2 gets 0.5 + 2 = 2.5.
			Parts[K]->Heat = float(K) * 0.25f + float(I % 7);
			Parts[K]->Mode = K % 2 ? FName("On") : FName("Off");
			Parts[K]->Note = FString::Printf("Part %d of %d", K, I);
			// Part 0 is skipped because it is the root: a relative location set on it would
			// overwrite the actor location set above.
			if (K > 0)
				Parts[K]->SetRelativeLocation(FVector(K * 10, 0, 0));
		}
	}

	// Index 0 is the root. The array isn't registered as a property, so it is no part of the
	// save-game members; the constructor fills it for every new crate.
	UBenchPart* Parts[5] = {};
	int32 Health = 0;
	int32 Ammo = 0;
	int32 Tier = 0;
	int64 Gold = 0;
	float Stamina = 0.f;
	float Speed = 0.f;
	float Armor = 0.f;
	double Age = 0.0;
	bool bOpened = false;
	uint8 Team = 0;
	FString Title;
	FString Keeper;
	FName Faction;
	FName Mood;
	FVector Home = FVector(0, 0, 0);
	FVector Target = FVector(0, 0, 0);
	FRotator Facing = FRotator(0, 0, 0);
	FBenchStats Stats;
	TArray<int32> Inventory;
	TMap<FName, int32> Counters;
};

IMPLEMENT_CLASS(UBenchPart, SaveBench)
IMPLEMENT_CLASS(ABenchCrate, SaveBench)

namespace
{
// Keep these in ascending order: PrintRatios takes the first entry as the smallest size and the
// last as the largest.
constexpr int32 Sizes[] = {1000, 3000, 10000};

// Made in main and torn down before it returns: the worlds' teardown uses engine state that static destruction would
// already have removed.
std::unique_ptr<FTestEngine> GBenchEngine;

// Valid only between the engine's creation in main and its reset there, since the pointer is
// dereferenced without a check.
FTestEngine& Engine()
{
	return *GBenchEngine;
}

// The subsystem belongs to the one game instance that all the benchmark worlds share, so whatever
// state it holds carries over from one benchmark to the next.
UQVLObject* Save()
{
	return Engine().GetGameInstance()->GetSubsystem<UQVLObject>();
}

// These are the class defaults, shared by the whole process. A benchmark that changes LoadMethod
// puts it back at its end, or the next one would be measured with the wrong setting.
UQVLPluginSettings* Settings()
{
	return GetMutableDefault<UQVLPluginSettings>();
}

// One world per size, half its actors placed in the level and half spawned at run time; kept for the whole run,
// and made the game instance's world while its size is measured.
UWorld* WorldOf(int32 Count)
{
	// Indexing the map makes a null entry the first time a size is asked for, and the reference
	// lets the assignment below store the new world straight into it.
	static std::map<int32, UWorld*> Worlds;
	UWorld*& World = Worlds[Count];
	if (!World)
	{
		World = Engine().CreateWorld(FName(FString::Printf("BenchMap%d", Count)));
		World->SetGameInstance(Engine().GetGameInstance());
		// A level load action waits for the game mode; it has nothing to save.
		World->SetGameMode(static_cast<AGameModeBase*>(World->SpawnActor(AGameModeBase::StaticClass())));
		for (int32 I = 0; I < Count; ++I)
		{
			FActorSpawnParameters Params;
			Params.Name = FName(FString::Printf("Crate_%d", I));
			ABenchCrate* Crate =
			    static_cast<ABenchCrate*>(World->SpawnActor(ABenchCrate::StaticClass(), nullptr, Params));
			// Even numbers are marked as part of the level and odd ones are not: 500 of each in
			// the world of 1,000.
			Crate->SetNetStartup(I % 2 == 0);
			Crate->Fill(I);
		}
	}
	// Outside the branch on purpose: a cached world must become the current one again too, since
	// another size may have been measured since. Some callers use WorldOf for this effect alone
	// and drop its result.
	Engine().GetGameInstance()->SetWorld(World);
	return World;
}

// Switches the setting and the storage backend together, so that the save method and the place its
// files go to agree. Any method other than FM_Desktop gets the console fake.
void UseMethod(EFileSaveMethod Method)
{
	Settings()->FileSaveMethod = Method;
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(Method == FM_Desktop ? ESaveGameBackend::Desktop
	                                                                              : ESaveGameBackend::ConsoleFake);
}

// Reads through whichever backend UseMethod chose last, so the file must be fetched before the
// method is switched.
TArray<uint8> StoredLevelFile()
{
	TArray<uint8> Bytes;
	IPlatformFeaturesModule::Get().GetSaveGameSystem()->LoadGame(false, Save()->MakeSlotFileName("", "Level"), 0,
	                                                             Bytes);
	return Bytes;
}

// What a save hands to the compressor (header, body, trailer), per size: taken from the stored desktop file.
std::map<int32, TArray<uint8>>& RawBodies()
{
	static std::map<int32, TArray<uint8>> Bodies;
	return Bodies;
}

// Writes the level file that a load benchmark then reads. It is called ahead of the timed loop, so
// its cost isn't measured, and an error raised here keeps that loop from running.
void SaveOnce(benchmark::State& State, UQVLObject* QVL)
{
	QVL->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
	if (!QVL->SaveLevelActors(false))
		State.SkipWithError("level save failed");
}

// Gives the library the size for its growth fit and a rate scaled by the iterations: 10,000
// actors, 20 iterations and 2 seconds make 100,000 actors per second.
void SetPerActorCounters(benchmark::State& State, int32 Count)
{
	State.SetComplexityN(Count);
	State.counters["actors_per_s"] = benchmark::Counter(double(Count), benchmark::Counter::kIsIterationInvariantRate);
}

// Serves the desktop, console and memory-only saves, and the streaming one through BM_SaveStream.
// The loop times the save alone; the stored file is read back and measured afterwards.
void BM_Save(benchmark::State& State, EFileSaveMethod Method, bool bMemoryOnly)
{
	const int32 Count = int32(State.range(0));
	WorldOf(Count);
	UseMethod(Method);
	UQVLObject* QVL = Save();
	// Called before and after the loop so that neither an earlier benchmark nor this one leaves
	// multi-level state for the next.
	QVL->ClearMultiLevelSave();
	for (auto _ : State)
	{
		// Stays inside the loop because preparing the actors is part of what a save costs.
		QVL->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
		if (!QVL->SaveLevelActors(bMemoryOnly))
		{
			State.SkipWithError("level save failed");
			break;
		}
	}
	SetPerActorCounters(State, Count);
	QVL->ClearMultiLevelSave();
	// This mode stores nothing, so reading on would report the size of a file that some earlier
	// save left behind.
	if (bMemoryOnly)
		return;
	const TArray<uint8> Stored = StoredLevelFile();
	State.counters["file_B_per_actor"] = double(Stored.Num()) / Count;
	// Only the desktop file is unpacked here, which gives back the bytes the save had before
	// compression.
	if (Method == FM_Desktop)
	{
		TArray<uint8> Raw;
		FArchiveLoadCompressedProxy Decompressor(Stored, NAME_Oodle);
		Decompressor << Raw;
		if (Decompressor.IsError())
			State.SkipWithError("stored file does not decompress");
		State.counters["raw_B_per_actor"] = double(Raw.Num()) / Count;
		// The streaming save comes through here as well, and its body also carries the merged
		// records, so it must not replace the plain one that the zstd runs use. The move empties
		// Raw, which is why its size is reported first.
		if (Settings()->MultiLevelSaving == ML_Disabled)
			RawBodies()[Count] = std::move(Raw);
	}
}

// The streaming save: every placed actor's record is also kept in memory and merged into the body.
void BM_SaveStream(benchmark::State& State)
{
	Settings()->MultiLevelSaving = ML_Stream;
	BM_Save(State, FM_Desktop, false);
	// The setting is global: left on, it would turn the later saves, such as the one before each
	// load benchmark, into streaming saves.
	Settings()->MultiLevelSaving = ML_Disabled;
}

// The restore action stays alive for the whole run; each load restarts it.
UQVLRestoreAction* Action()
{
	// The lambda runs once, on the first call, and later calls return the same object.
	static UQVLRestoreAction* Instance = []
	{
		UQVLRestoreAction* A = NewObject<UQVLRestoreAction>(GetTransientPackage());
		// A static pointer doesn't keep an object from the garbage collector, and BM_StreamCycles
		// collects after each cycle; rooting the action keeps it alive.
		A->AddToRoot();
		return A;
	}();
	return Instance;
}

// A level load into the live world: the file is read, parsed and every record applied to its actor again.
void BM_Load(benchmark::State& State, EFileSaveMethod Method, ELoadMethod LoadMethod)
{
	const int32 Count = int32(State.range(0));
	WorldOf(Count);
	UseMethod(Method);
	Settings()->LoadMethod = LoadMethod;
	UQVLObject* QVL = Save();
	// Saves in the method under test, so that the load finds a file written by the same backend.
	SaveOnce(State, QVL);
	UQVLRestoreAction* Restore = Action();
	Restore->QVL = QVL;
	for (auto _ : State)
	{
		// Emptied for every load, so the count checked after the loop speaks for the last load and
		// isn't a sum over several.
		QVL->RealLoadedActors.Empty();
		QVL->PrepareActors(QVL_DataLevel, CT_Load, PT_FullReload);
		if (!QVL->LoadLevelFile())
		{
			State.SkipWithError("level load failed");
			break;
		}
		// Nothing is pruned in this benchmark: the whole list of records is handed on before the
		// restore is dispatched.
		QVL->SavedActorsPruned = QVL->SavedActors;
		// Must be set before the dispatch. The restore can finish inside that call, and setting
		// the flag afterwards would leave the wait below looking for an end that has already
		// passed.
		Restore->bIsActive = true;
		QVL->DispatchActorRestore(Restore);
		// A restore that finished within the dispatch skips the wait; one that is still going is
		// waited for inside the timed loop, so its full duration counts.
		if (Restore->bIsActive && !Engine().WaitUntil([Restore] { return !Restore->bIsActive; }, 60))
		{
			State.SkipWithError("restore did not finish");
			break;
		}
	}
	// Checked after the loop so that it costs no measured time. It guards against a fast figure
	// from a load that restored only some of the actors.
	if (QVL->RealLoadedActors.Num() != Count)
		State.SkipWithError("not every actor was restored");
	Settings()->LoadMethod = LM_Default;
	SetPerActorCounters(State, Count);
	State.counters["file_B_per_actor"] = double(StoredLevelFile().Num()) / Count;
}

// Returns null, with the run marked as failed, when no desktop save of this size has run, for
// instance because a filter left it out. The pointer leads into a std::map, whose entries don't
// move when others are added.
const TArray<uint8>* RawBodyOf(benchmark::State& State)
{
	const auto Found = RawBodies().find(int32(State.range(0)));
	if (Found == RawBodies().end())
	{
		State.SkipWithError("no body captured: run Save/Desktop first");
		return nullptr;
	}
	return &Found->second;
}

// Level 3, as the save's compression uses.
constexpr int ZstdLevel = 3;

void BM_ZstdCompress(benchmark::State& State)
{
	const TArray<uint8>* Raw = RawBodyOf(State);
	if (!Raw)
		return;
	// One context serves all iterations, so its allocation stays out of the timing; the unique_ptr
	// frees it through zstd's own function.
	std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> Context(ZSTD_createCCtx(), ZSTD_freeCCtx);
	TArray<uint8> Packed;
	// The bound is the worst case for this input length, so compression can't fail for want of
	// room.
	Packed.SetNum(int32(ZSTD_compressBound(Raw->Num())));
	size_t Size = 0;
	for (auto _ : State)
	{
		Size = ZSTD_compressCCtx(Context.get(), Packed.GetData(), Packed.Num(), Raw->GetData(), Raw->Num(), ZstdLevel);
		benchmark::DoNotOptimize(Size);
	}
	// The result is inspected once, after the loop, to keep the check out of the measured time.
	// Size starts at 0, which isn't an error code.
	if (ZSTD_isError(Size))
		State.SkipWithError("zstd failed");
	const int32 Count = int32(State.range(0));
	SetPerActorCounters(State, Count);
	State.counters["zstd_B_per_actor"] = double(Size) / Count;
}

void BM_ZstdDecompress(benchmark::State& State)
{
	const TArray<uint8>* Raw = RawBodyOf(State);
	if (!Raw)
		return;
	TArray<uint8> Packed;
	Packed.SetNum(int32(ZSTD_compressBound(Raw->Num())));
	// Compressed once, outside the loop, so that only decompression is timed.
	const size_t Size = ZSTD_compress(Packed.GetData(), Packed.Num(), Raw->GetData(), Raw->Num(), ZstdLevel);
	std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> Context(ZSTD_createDCtx(), ZSTD_freeDCtx);
	TArray<uint8> Back;
	Back.SetNum(Raw->Num());
	size_t Result = 0;
	for (auto _ : State)
	{
		Result = ZSTD_decompressDCtx(Context.get(), Back.GetData(), Back.Num(), Packed.GetData(), Size);
		benchmark::DoNotOptimize(Back.GetData());
	}
	// The round trip must give back exactly the original length. zstd reports errors as very large
	// size_t values, so a failed decompression fails the comparison as well.
	if (ZSTD_isError(Size) || Result != size_t(Raw->Num()))
		State.SkipWithError("zstd failed");
	SetPerActorCounters(State, int32(State.range(0)));
}

// The actions: a save or load of the largest world through its asynchronous action, one game frame at a time. Frames
// are paced at 60 per second, as a game's would be (a frame that takes longer is not padded); work on the pool runs
// meanwhile. What the game thread spent in each frame is what the player feels: the longest frame and the frames over
// the 16.7 ms budget are the figures, against the blocking save or load that does everything in one frame.
constexpr double FrameBudget = 1.0 / 60.0;
// Must be one of Sizes: PrintActionRatios looks up the blocking and zstd runs under names that end
// in this number.
constexpr int32 ActionWorld = 10000;

// Used both for a single run and for the sum over runs. Times are in seconds; Accumulate takes the
// larger Longest and adds up the other fields.
struct FFrameStats
{
	double Longest = 0.0;
	double Total = 0.0;
	int32 Frames = 0;
	int32 OverBudget = 0;
};

// Frames from Activate to the node's event; false when none came.
bool RunPaced(FAsyncActionNode& Node, FFrameStats& Stats, int32 MaxFrames)
{
	using FClock = std::chrono::steady_clock;
	const FClock::time_point Start = FClock::now();
	for (int32 I = 0; I < MaxFrames && Node.GetEvents().IsEmpty(); ++I)
	{
		const FClock::time_point FrameStart = FClock::now();
		// Only this call counts as the game thread's work; the sleep below is not part of a
		// frame's time.
		Engine().Frame();
		const double Spent = std::chrono::duration<double>(FClock::now() - FrameStart).count();
		Stats.Longest = std::max(Stats.Longest, Spent);
		// The comparison adds 1 or 0.
		Stats.OverBudget += Spent > FrameBudget;
		++Stats.Frames;
		// A frame of 4 ms sleeps for about 12.7 ms, while one of 25 ms counts as over budget and
		// goes straight on. Once the event has come there is no sleep, so the total isn't padded
		// after the end.
		if (Spent < FrameBudget && Node.GetEvents().IsEmpty())
			std::this_thread::sleep_for(std::chrono::duration<double>(FrameBudget - Spent));
	}
	Stats.Total = std::chrono::duration<double>(FClock::now() - Start).count();
	return !Node.GetEvents().IsEmpty();
}

// Averages over the runs, except for the longest frame, which stays the worst of them all. Three
// runs of 30, 32 and 34 frames report 32. The lower limit of 1 avoids dividing by zero when no run
// was completed.
void SetFrameCounters(benchmark::State& State, const FFrameStats& Sum, int64 Runs)
{
	const double N = double(std::max<int64>(Runs, 1));
	State.counters["longest_frame_ms"] = Sum.Longest * 1e3;
	State.counters["frames_over_16ms"] = Sum.OverBudget / N;
	State.counters["frames"] = Sum.Frames / N;
	State.counters["activate_to_event_ms"] = Sum.Total * 1e3 / N;
}

void Accumulate(FFrameStats& Sum, const FFrameStats& Run)
{
	Sum.Longest = std::max(Sum.Longest, Run.Longest);
	Sum.OverBudget += Run.OverBudget;
	Sum.Frames += Run.Frames;
	Sum.Total += Run.Total;
}

// Measures the asynchronous save with bMultiThreadSaving off or on. Each iteration starts a fresh
// node, paces frames until its first event and accepts only OnCompleted.
void BM_AsyncSave(benchmark::State& State, bool bThreads)
{
	UWorld* World = WorldOf(ActionWorld);
	UseMethod(FM_Desktop);
	Settings()->bMultiThreadSaving = bThreads;
	UQVLObject* QVL = Save();
	QVL->ClearMultiLevelSave();
	FFrameStats Sum;
	for (auto _ : State)
	{
		FAsyncActionNode Node;
		FFrameStats Run;
		// The order of the three tests matters: frames run only if the node started, and the first
		// event is read only once RunPaced has said there is one.
		if (!Node.Start([World] { return UQVLAsyncSaveGame::AsyncSaveActors(World, QVL_DataLevel); }) ||
		    !RunPaced(Node, Run, 100000) || Node.GetEvents()[0].Event != FName("OnCompleted"))
		{
			State.SkipWithError("the save action failed");
			break;
		}
		// The benchmark is registered with manual time, so this value is what gets reported; the
		// wait for the subsystem below stays out of it.
		State.SetIterationTime(Run.Total);
		Accumulate(Sum, Run);
		// The event alone doesn't show that the subsystem is idle, so the next save starts only
		// once no operation is running.
		Engine().WaitUntil([QVL] { return !QVL->IsOperationRunning(); }, 60);
	}
	Settings()->bMultiThreadSaving = false;
	SetFrameCounters(State, Sum, State.iterations());
}

void BM_AsyncLoad(benchmark::State& State, ELoadMethod Method)
{
	UWorld* World = WorldOf(ActionWorld);
	UseMethod(FM_Desktop);
	UQVLObject* QVL = Save();
	// Gives the load a fresh desktop file. It comes before LoadMethod is changed and before any
	// timing starts.
	SaveOnce(State, QVL);
	Settings()->LoadMethod = Method;
	FFrameStats Sum;
	int32 Restored = 0;
	for (auto _ : State)
	{
		FAsyncActionNode Node;
		FFrameStats Run;
		if (!Node.Start([World] { return UQVLAsyncLoadGame::AsyncLoadActors(World, QVL_DataLevel, true); }) ||
		    !RunPaced(Node, Run, 100000) || Node.GetEvents()[0].Event != FName("OnCompleted"))
		{
			State.SkipWithError("the load action failed");
			break;
		}
		State.SetIterationTime(Run.Total);
		Accumulate(Sum, Run);
		// Starts from zero for each load: summed over three loads, a shortfall in one would be
		// hidden by the others.
		Restored = 0;
		// IsValid comes first, so empty slots in the actor list are never asked for their tags.
		for (AActor* Actor : World->PersistentLevel->Actors)
			Restored += IsValid(Actor) && Actor->ActorHasTag(FName("QVL_HasLoaded"));
	}
	Settings()->LoadMethod = LM_Default;
	if (Restored < ActionWorld)
		State.SkipWithError("not every actor was restored");
	SetFrameCounters(State, Sum, State.iterations());
}

// A streamed cell of 1,000 placed actors in a partitioned world that holds 1,000 actors of its own besides, out and
// in a hundred times; its saved state is restored on every return. Every exit's automatic save records the whole
// world, so the world is kept at the smallest size to keep the run in minutes. Frames run back to back here (pool
// work is waited for between them), so the time per cycle is the work itself.
constexpr int32 CellActors = 1000;
constexpr int32 StreamWorldActors = 1000;
// Must be at least 10, as the first ten and the last ten cycles are averaged separately; with 100
// these are cycles 0 to 9 and 90 to 99.
constexpr int32 Cycles = 100;
const char* const BenchCellMap = "/Game/Maps/BenchCell";

// Points to the one partitioned world and its cell. A null World means that StreamWorld has yet to
// build it.
struct FStreamWorld
{
	UWorld* World = nullptr;
	UWorldPartition* Partition = nullptr;
	ULevelStreaming* Cell = nullptr;
};

FStreamWorld& StreamWorld()
{
	static FStreamWorld Stream;
	if (Stream.World)
	{
		// The game instance may have been given another world in the meantime, so the existing one
		// is made current again on each call.
		Engine().GetGameInstance()->SetWorld(Stream.World);
		return Stream;
	}
	TArray<FLevelActorDesc> Descs;
	// Rows of 40: crate 85 stands at X 500, Y 200. A description holds only class, name and
	// transform, so cell crates start with default values and never go through Fill.
	for (int32 I = 0; I < CellActors; ++I)
		Descs.Add({ABenchCrate::StaticClass(), FName(FString::Printf("Cell_%d", I)),
		           FTransform(FVector(I % 40 * 100.0, I / 40 * 100.0, 0))});
	FLevelAssets::Register(BenchCellMap, Descs);
	// Set before the world is created. MultiLevelSaving isn't put back, so whatever runs after the
	// first call saves in streaming mode; main therefore registers the cell benchmarks last.
	Settings()->MultiLevelSaving = ML_Stream;
	Settings()->WorldPartitionSaving = EWorldPartitionMethod::MemoryOnly;
	Settings()->WorldPartitionInitTime = 0.05f;
	Stream.World = Engine().CreateWorld("BenchOpen", EWorldType::Game, true,
	                                    FWorldInitializationValues().CreateWorldPartition(true));
	Stream.World->SetGameInstance(Engine().GetGameInstance());
	Engine().GetGameInstance()->SetWorld(Stream.World);
	Stream.World->SetGameMode(static_cast<AGameModeBase*>(Stream.World->SpawnActor(AGameModeBase::StaticClass())));
	for (int32 I = 0; I < StreamWorldActors; ++I)
	{
		FActorSpawnParameters Params;
		Params.Name = FName(FString::Printf("Crate_%d", I));
		ABenchCrate* Crate =
		    static_cast<ABenchCrate*>(Stream.World->SpawnActor(ABenchCrate::StaticClass(), nullptr, Params));
		Crate->SetNetStartup(I % 2 == 0);
		Crate->Fill(I);
	}
	Stream.Partition = Stream.World->GetWorldPartition();
	Stream.Cell = Stream.Partition->AddCell("Cell", BenchCellMap);
	// The cell goes in once here, and frames are pumped until the partition's first load is
	// flagged as done, so that this one-time work doesn't fall into a measured cycle.
	Stream.Partition->SetCellLoaded("Cell", true);
	UQVLObject* QVL = Save();
	Engine().PumpUntil([QVL] { return (QVL->StateFlags & QVL_PartitionFirstLoadDone) != 0; }, 5000);
	return Stream;
}

// Gives an empty list while the cell is out. Call it again after each return: an exit discards the
// actors, so crates collected earlier must not be used any more.
TArray<ABenchCrate*> CellCrates(const FStreamWorld& Stream)
{
	TArray<ABenchCrate*> Out;
	if (ULevel* Level = Stream.Cell->GetLoadedLevel())
		for (AActor* Actor : Level->Actors)
			if (auto* Crate = Cast<ABenchCrate>(Actor))
				Out.Add(Crate);
	return Out;
}

// Frames until Done holds, each followed by the pool's work; the longest frame is kept.
bool PumpTimed(const std::function<bool()>& Done, double& Longest, int32 MaxFrames)
{
	UQVLObject* QVL = Save();
	for (int32 I = 0; I < MaxFrames; ++I)
	{
		// Tested before each frame, so a condition that already holds costs none. Longest is the
		// caller's variable and carries its maximum from one call to the next.
		if (Done())
			return true;
		const auto Start = std::chrono::steady_clock::now();
		Engine().Frame();
		Longest = std::max(Longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
		// The pool's work is waited for after the clock is read, so it adds to the cycle's time
		// but not to the longest frame.
		Engine().WaitUntil([QVL] { return !QVL->IsOperationRunning(); }, 60);
	}
	// The loop tests before a frame, not after it, so the last frame's effect needs this one more
	// look.
	return Done();
}

void BM_StreamCycles(benchmark::State& State, EWorldPartitionMethod Mode, ELoadMethod Method)
{
	UseMethod(FM_Desktop);
	FStreamWorld& Stream = StreamWorld();
	// Must follow StreamWorld, whose first call sets WorldPartitionSaving to MemoryOnly and would
	// overwrite the mode under test.
	Settings()->WorldPartitionSaving = Mode;
	Settings()->LoadMethod = Method;
	UQVLObject* QVL = Save();
	// Both conditions are needed: an automatic save that is scheduled but has not begun has no
	// active file action yet, and the cell must not move on before it is through.
	const auto Idle = [QVL]
	{ return !QVL->HasActiveFileAction() && !(QVL->StateFlags & QVL_PartitionAutoSaveScheduled); };
	double Longest = 0.0, First = 0.0, Last = 0.0, Total = 0.0;
	bool bRestored = true;
	for (auto _ : State)
	{
		Longest = First = Last = Total = 0.0;
		for (int32 Cycle = 0; Cycle < Cycles; ++Cycle)
		{
			const auto Start = std::chrono::steady_clock::now();
			// Each exit carries its own value, so a restore from an older record shows: after
			// cycle 7 a crate with 6 has come back with the state of the exit before.
			for (ABenchCrate* Crate : CellCrates(Stream))
				Crate->Health = Cycle;
			Stream.Partition->SetCellLoaded("Cell", false);
			// Stops at the first stage that fails, so a cell that never leaves doesn't also use up
			// the frames meant for the save.
			bool bOk = PumpTimed([&Stream] { return !Stream.Cell->IsLevelLoaded(); }, Longest, 100) &&
			           PumpTimed(Idle, Longest, 1000);
			Stream.Partition->SetCellLoaded("Cell", true);
			bOk = bOk && PumpTimed([&Stream] { return Stream.Cell->IsLevelVisible(); }, Longest, 100) &&
			      PumpTimed(Idle, Longest, 1000);
			// Read before the values are checked and the garbage is collected, so neither counts
			// in the cycle.
			const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
			Total += Seconds;
			if (Cycle < 10)
				First += Seconds;
			if (Cycle >= Cycles - 10)
				Last += Seconds;
			// If the cell stayed out, the list is empty and this loop finds nothing wrong; that
			// case is caught by bOk below.
			for (ABenchCrate* Crate : CellCrates(Stream))
				bRestored &= Crate->Health == Cycle;
			// A game collects now and then; without it the stand-in's names for discarded actors get slower to
			// find with every cycle. Not counted in the cycle.
			State.PauseTiming();
			Engine().CollectGarbage();
			State.ResumeTiming();
			if (!bOk)
			{
				// Leaves only the loop over the cycles. The iteration still reports its time, but
				// the run is marked as failed.
				State.SkipWithError("the cell did not come back");
				break;
			}
		}
		// One iteration is the whole series of cycles; the time of a single cycle is given by the
		// cycle_ms counter.
		State.SetIterationTime(Total);
	}
	Settings()->LoadMethod = LM_Default;
	Settings()->WorldPartitionSaving = EWorldPartitionMethod::MemoryOnly;
	if (!bRestored)
		State.SkipWithError("a return did not restore the values of its exit");
	State.counters["cycle_ms"] = Total * 1e3 / Cycles;
	State.counters["longest_frame_ms"] = Longest * 1e3;
	State.counters["first10_ms"] = First * 1e3 / 10;
	State.counters["last10_ms"] = Last * 1e3 / 10;
}

// The peers of a cycle: the cell's records made and applied directly within one frame, and zstd over their bytes.
void BM_CellBlocking(benchmark::State& State)
{
	FStreamWorld& Stream = StreamWorld();
	UQVLObject* QVL = Save();
	// Collected once, which holds because nothing in this benchmark takes the cell out.
	const TArray<ABenchCrate*> Crates = CellCrates(Stream);
	TArray<FActorSaveData> Records;
	for (auto _ : State)
	{
		Records.Reset();
		for (ABenchCrate* Crate : Crates)
			Records.Add(QVL->MakeActorSaveData(Crate, AT_Placed));
		// Records were added in the order of the crates, so equal indices belong together.
		for (int32 I = 0; I < Crates.Num(); ++I)
			QVL->ApplyActorSaveData(Crates[I], Records[I]);
	}
	SetPerActorCounters(State, Crates.Num());
}

void BM_CellZstd(benchmark::State& State)
{
	FStreamWorld& Stream = StreamWorld();
	UQVLObject* QVL = Save();
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	for (ABenchCrate* Crate : CellCrates(Stream))
	{
		// The record needs a variable of its own, since the archive operator takes a reference it
		// could also write to.
		FActorSaveData Record = QVL->MakeActorSaveData(Crate, AT_Placed);
		Writer << Record;
	}
	TArray<uint8> Packed;
	Packed.SetNum(int32(ZSTD_compressBound(Bytes.Num())));
	TArray<uint8> Back;
	Back.SetNum(Bytes.Num());
	std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> Compress(ZSTD_createCCtx(), ZSTD_freeCCtx);
	std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> Decompress(ZSTD_createDCtx(), ZSTD_freeDCtx);
	size_t Size = 0, Result = 0;
	for (auto _ : State)
	{
		// Both directions in one iteration, as a cycle too saves the cell once and restores it
		// once.
		Size = ZSTD_compressCCtx(Compress.get(), Packed.GetData(), Packed.Num(), Bytes.GetData(), Bytes.Num(), 3);
		Result = ZSTD_decompressDCtx(Decompress.get(), Back.GetData(), Back.Num(), Packed.GetData(), Size);
		benchmark::DoNotOptimize(Back.GetData());
	}
	if (ZSTD_isError(Size) || Result != size_t(Bytes.Num()))
		State.SkipWithError("zstd failed");
	State.counters["record_bytes"] = double(Bytes.Num());
}

// Keeps each run's time per iteration so the ratios can be printed after the run.
class FRatioReporter : public benchmark::ConsoleReporter
{
public:
	// Colour only on a terminal, so piped figures stay readable.
	FRatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
	void ReportRuns(const std::vector<Run>& Runs) override
	{
		// Aggregates such as the growth fit are left out, and so are failed runs, which therefore
		// yield no ratio. Accumulated time is divided by the iterations: 2 seconds over 4 make
		// 0.5.
		for (const Run& R : Runs)
			if (R.run_type == Run::RT_Iteration && R.iterations > 0 && !R.error_occurred)
			{
				Times[R.benchmark_name()] = R.real_accumulated_time / double(R.iterations);
				CpuTimes[R.benchmark_name()] = R.cpu_accumulated_time / double(R.iterations);
				for (const auto& [Key, Counter] : R.counters)
					Counters[R.benchmark_name()][Key] = Counter.value;
			}
		ConsoleReporter::ReportRuns(Runs);
	}
	void PrintRatios() const
	{
		auto Time = [this](const std::string& Family, int32 Count)
		{
			// Run names end in their size, as in Save/Desktop/1000. A run that is absent gives 0,
			// which the callers take as a reason to print nothing, so a filtered run still works.
			const auto It = Times.find(Family + "/" + std::to_string(Count));
			return It == Times.end() ? 0.0 : It->second;
		};
		// The thread's processor time too: on a shared machine it shows the work without the waits for the core.
		auto CpuTime = [this](const std::string& Family, int32 Count)
		{
			const auto It = CpuTimes.find(Family + "/" + std::to_string(Count));
			return It == CpuTimes.end() ? 0.0 : It->second;
		};
		auto Ratio = [&](const std::string& Ours, const std::string& Other, int32 Count)
		{
			const double A = Time(Ours, Count), B = Time(Other, Count);
			const double CpuA = CpuTime(Ours, Count), CpuB = CpuTime(Other, Count);
			if (A > 0 && B > 0)
				std::printf("ratio %s / %s at %d actors = %.1f (%.2f ms vs %.2f ms; processor time %.1f)\n",
				            Ours.c_str(), Other.c_str(), Count, A / B, A * 1e3, B * 1e3, CpuB > 0 ? CpuA / CpuB : 0.0);
		};
		for (const int32 Count : Sizes)
		{
			for (const char* Method : {"Desktop", "Console"})
			{
				Ratio(std::string("Save/") + Method, "Zstd/Compress", Count);
				Ratio(std::string("Load/") + Method + "/Default", "Zstd/Decompress", Count);
				Ratio(std::string("Load/") + Method + "/Thread", "Zstd/Decompress", Count);
				Ratio(std::string("Load/") + Method + "/Thread", std::string("Load/") + Method + "/Default", Count);
			}
		}
		// Linear growth: the cost per actor at the largest size against the smallest.
		const int32 Small = Sizes[0], Large = Sizes[std::size(Sizes) - 1];
		// With 2 ms at 1,000 actors and 30 ms at 10,000, the cost goes from 2 to 3 us per actor
		// and the line ends in x1.50; a flat cost gives x1.00.
		for (const char* Family :
		     {"Save/Desktop", "Save/Console", "Save/MemoryOnly", "Save/Stream", "Load/Desktop/Default",
		      "Load/Desktop/Thread", "Load/Console/Default", "Load/Console/Thread"})
		{
			const double A = Time(Family, Small), B = Time(Family, Large);
			if (A > 0 && B > 0)
				std::printf("per-actor cost %s: %.2f us at %d, %.2f us at %d (x%.2f)\n", Family, A * 1e6 / Small, Small,
				            B * 1e6 / Large, Large, (B / Large) / (A / Small));
		}
	}

	// The actions and the streamed cell against their blocking peers and zstd, with the budget of a 60 Hz frame.
	void PrintActionRatios() const
	{
		// Returns a pointer into the map, or null if the name isn't there, and works for times and
		// counters alike. The pointers stay good because the maps don't change while printing.
		auto Find = [](const auto& Map,
		               const std::string& Name) -> const typename std::decay_t<decltype(Map)>::mapped_type*
		{
			const auto It = Map.find(Name);
			return It == Map.end() ? nullptr : &It->second;
		};
		const std::string Big = "/" + std::to_string(ActionWorld);
		const double* ZstdC = Find(Times, "Zstd/Compress" + Big);
		const double* ZstdD = Find(Times, "Zstd/Decompress" + Big);
		struct FPair
		{
			const char* Action;
			const char* Blocking;
			const double* Zstd;
		};
		for (const FPair& P :
		     {FPair{"AsyncSave/Inline", "Save/Desktop", ZstdC}, FPair{"AsyncSave/Threads", "Save/Desktop", ZstdC},
		      FPair{"AsyncLoad/Default", "Load/Desktop/Default", ZstdD},
		      FPair{"AsyncLoad/Deferred", "Load/Desktop/Default", ZstdD},
		      FPair{"AsyncLoad/Thread", "Load/Desktop/Default", ZstdD}})
		{
			const auto* C = Find(Counters, std::string(P.Action) + "/manual_time");
			const double* Blocking = Find(Times, std::string(P.Blocking) + Big);
			if (!C || !Blocking)
				continue;
			const double Longest = C->at("longest_frame_ms") * 1e-3, Total = C->at("activate_to_event_ms") * 1e-3;
			std::printf("%s at %d actors: longest frame %.2f ms (%.2f of the blocking %s, %.2f ms; %.1f of zstd "
			            "alone), %.1f frames over 16.7 ms, %.0f frames, %.1f ms from Activate to the event (%.2f of "
			            "the blocking case)%s\n",
			            P.Action, ActionWorld, Longest * 1e3, Longest / *Blocking, P.Blocking, *Blocking * 1e3,
			            P.Zstd ? Longest / *P.Zstd : 0.0, C->at("frames_over_16ms"), C->at("frames"), Total * 1e3,
			            Total / *Blocking, Longest > FrameBudget ? "; the 16.7 ms frame budget is MISSED" : "");
		}
		// Either peer may be null if it wasn't run; its figures are then printed as 0.
		const double* Blocking = Find(Times, "Cell/Blocking");
		const double* Zstd = Find(Times, "Cell/Zstd");
		for (const char* Mode : {"MemoryOnly", "Enabled"})
			for (const char* Method : {"Default", "Deferred", "Thread"})
			{
				const auto* C =
				    Find(Counters, std::string("Cell/") + Mode + "/" + Method + "/iterations:1/manual_time");
				if (!C)
					continue;
				// Counters are in milliseconds and the recorded times in seconds, so this is
				// converted before the two are divided.
				const double Cycle = C->at("cycle_ms") * 1e-3;
				// The closing remark appears once the last ten cycles cost more than 1.5 times the
				// first ten: with 4 ms at first the limit is 6 ms, so 6.5 ms is reported as
				// growth.
				std::printf("cell of %d actors, %s, %s: %.2f ms a cycle (%.1f of the blocking record-and-apply %.2f "
				            "ms; %.1f of zstd over its %.0f record bytes), longest frame %.2f ms%s, first ten cycles "
				            "%.2f ms against the last ten %.2f ms (x%.2f)%s\n",
				            CellActors, Mode, Method, Cycle * 1e3, Blocking ? Cycle / *Blocking : 0.0,
				            Blocking ? *Blocking * 1e3 : 0.0, Zstd ? Cycle / *Zstd : 0.0,
				            Find(Counters, std::string("Cell/Zstd"))
				                ? Find(Counters, std::string("Cell/Zstd"))->at("record_bytes")
				                : 0.0,
				            C->at("longest_frame_ms"),
				            C->at("longest_frame_ms") > FrameBudget * 1e3 ? " (over 16.7 ms: MISSED)" : "",
				            C->at("first10_ms"), C->at("last10_ms"), C->at("last10_ms") / C->at("first10_ms"),
				            C->at("last10_ms") > 1.5 * C->at("first10_ms") ? ": the cost GROWS" : "");
			}
	}

private:
	// Keyed by the full run name and then by the counter's name. The print functions look both up
	// as text, so renaming a benchmark or a counter means changing them too.
	std::map<std::string, std::map<std::string, double>> Counters;
	// Seconds of real time per iteration; CpuTimes holds the processor time in the same form.
	std::map<std::string, double> Times;
	std::map<std::string, double> CpuTimes;
};

// Registers a benchmark once for each size. The extra arguments are passed on after the State, and
// the size arrives as State.range(0) and as the end of the run's name.
template <typename... TArgs>
void Register(const std::string& Name, TArgs&&... Args)
{
	benchmark::internal::Benchmark* B = benchmark::RegisterBenchmark(Name.c_str(), std::forward<TArgs>(Args)...);
	for (const int32 Count : Sizes)
		B->Arg(Count);
	// Fits the times against a linear law, using the size that SetPerActorCounters hands over.
	B->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}
} // namespace

int main(int argc, char** argv)
{
	GBenchEngine = std::make_unique<FTestEngine>();
	// The desktop save comes first: it captures the bytes the zstd runs work on.
	Register("Save/Desktop", BM_Save, FM_Desktop, false);
	Register("Save/Console", BM_Save, FM_Console, false);
	// Records and body only, nothing compressed or stored.
	Register("Save/MemoryOnly", BM_Save, FM_Desktop, true);
	Register("Save/Stream", BM_SaveStream);
	Register("Zstd/Compress", BM_ZstdCompress);
	Register("Zstd/Decompress", BM_ZstdDecompress);
	for (const EFileSaveMethod Method : {FM_Desktop, FM_Console})
		for (const ELoadMethod LoadMethod : {LM_Default, LM_Thread})
			Register(std::string("Load/") + (Method == FM_Desktop ? "Desktop" : "Console") +
			             (LoadMethod == LM_Default ? "/Default" : "/Thread"),
			         BM_Load, Method, LoadMethod);
	// The actions on the largest world, and the streamed cell.
	for (const bool bThreads : {false, true})
		benchmark::RegisterBenchmark(bThreads ? "AsyncSave/Threads" : "AsyncSave/Inline", BM_AsyncSave, bThreads)
		    ->UseManualTime()
		    ->Iterations(3)
		    ->Unit(benchmark::kMillisecond);
	for (const auto& [Name, Method] : {std::pair{"AsyncLoad/Default", LM_Default},
	                                   {"AsyncLoad/Deferred", LM_Deferred},
	                                   {"AsyncLoad/Thread", LM_Thread}})
		benchmark::RegisterBenchmark(Name, BM_AsyncLoad, Method)
		    ->UseManualTime()
		    ->Iterations(Method == LM_Deferred ? 1 : 3)
		    ->Unit(benchmark::kMillisecond);
	// Registered after the benchmarks on the plain worlds, because building the streamed world
	// changes settings that stay changed. The two peers come before the cycles and find the cell
	// loaded.
	benchmark::RegisterBenchmark("Cell/Blocking", BM_CellBlocking)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("Cell/Zstd", BM_CellZstd)->Unit(benchmark::kMillisecond);
	// Six combinations, each run as a single iteration, which already holds all the cycles. The
	// iteration count becomes part of the run's name, and PrintActionRatios searches for it there.
	for (const auto& [ModeName, Mode] :
	     {std::pair{"MemoryOnly", EWorldPartitionMethod::MemoryOnly}, {"Enabled", EWorldPartitionMethod::Enabled}})
		for (const auto& [MethodName, Method] :
		     {std::pair{"Default", LM_Default}, {"Deferred", LM_Deferred}, {"Thread", LM_Thread}})
			benchmark::RegisterBenchmark((std::string("Cell/") + ModeName + "/" + MethodName).c_str(), BM_StreamCycles,
			                             Mode, Method)
			    ->UseManualTime()
			    ->Iterations(1)
			    ->Unit(benchmark::kMillisecond);
	benchmark::Initialize(&argc, argv);
	FRatioReporter Reporter;
	benchmark::RunSpecifiedBenchmarks(&Reporter);
	// Both summaries need the times gathered by ReportRuns, so they come after the whole run.
	Reporter.PrintRatios();
	Reporter.PrintActionRatios();
	benchmark::Shutdown();
	GBenchEngine.reset();
	return 0;
}
