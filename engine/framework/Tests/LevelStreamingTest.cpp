// Level streaming and world partition: delegate order with the level's actors still valid, silent unload,
// reload with fresh net-startup actors of the same names, partition presence at pre-initialisation, dynamic
// streaming levels and which actors the iterator sees.
#include "WorldTestTypes.h"

#include "EngineUtils.h"
#include "Engine/Level.h"
#include "Engine/LevelStreamingDelegates.h"
#include "Engine/LevelStreamingDynamic.h"
#include "WorldPartition/WorldPartition.h"

namespace
{
const char* CellMap = "/Game/Maps/Cell_A";

// Accepts null and returns 0, which is why the traces show valid=0 whenever level=0.
int32 NumValidActors(const ULevel* Level)
{
	int32 Count = 0;
	if (Level)
		for (AActor* Actor : Level->Actors)
			Count += IsValid(Actor) ? 1 : 0;
	return Count;
}

// Registers one map for every test and notes whether a world has its partition when the
// pre-initialisation delegate fires. Tests that need the event order call Listen after creating
// their world and then compare FTrace lines.
class FStreamingTest : public FWorldTest
{
protected:
	FStreamingTest()
	{
		// The crate comes first, and the tests rely on finding it at Actors[0]. The marker is a
		// plain AActor, so it counts as valid but writes no trace lines.
		FLevelAssets::Register(CellMap,
			{{ATraceActor::StaticClass(), "Crate", FTransform(FVector(100, 0, 0)), {"Loot"}}, {AActor::StaticClass(), "Marker"}});
		// The flag is overwritten by each world created, so a test must read it before creating
		// the next one.
		FWorldDelegates::OnPreWorldInitialization.AddLambda([this](UWorld* World, const FWorldInitializationValues&) {
			bPartitionAtPreInit = World->GetWorldPartition() != nullptr;
		});
	}
	~FStreamingTest() override
	{
		// The lambda captures this fixture, so it must not stay bound after the fixture is gone.
		// Clear drops every binding on the delegate, not just this one.
		FWorldDelegates::OnPreWorldInitialization.Clear();
		FLevelStreamingDelegates::OnLevelStreamingStateChanged.RemoveAll(Listener);
		FLevelStreamingDelegates::OnLevelBeginMakingInvisible.RemoveAll(Listener);
	}

	// Records every streaming event with how many of the level's actors are valid at that moment.
	void Listen(UWorld* World)
	{
		// Serves as the key for RemoveAll in the destructor; it stays null in tests that never
		// listen.
		Listener = World;
		FLevelStreamingDelegates::OnLevelStreamingStateChanged.AddWeakLambda(World,
			[](UWorld*, const ULevelStreaming*, ULevel* Level, ELevelStreamingState From, ELevelStreamingState To) {
				FTrace::Add(FString::Printf("%d->%d level=%d valid=%d", int32(From), int32(To), Level ? 1 : 0, NumValidActors(Level)));
			});
		FLevelStreamingDelegates::OnLevelBeginMakingInvisible.AddWeakLambda(World,
			[](UWorld*, const ULevelStreaming*, ULevel* Level) { FTrace::Add(FString::Printf("BeginMakingInvisible valid=%d", NumValidActors(Level))); });
		// Its line is missing from the unload trace and present after an explicit Destroy, which
		// is how the test tells the two apart.
		World->AddOnActorDestroyedHandler(UWorld::FOnActorDestroyed::FDelegate::CreateLambda([](AActor* Actor) {
			FTrace::Add("ActorDestroyed " + Actor->GetName());
		}));
	}

	UObject* Listener = nullptr;
	bool bPartitionAtPreInit = false;
};
} // namespace

TEST_F(FStreamingTest, CellsStreamInOrderAndReloadMakesFreshNetStartupActors)
{
	UWorld* World = Engine.CreateWorld("Open", EWorldType::Game, true, FWorldInitializationValues().CreateWorldPartition(true));
	ASSERT_TRUE(World);
	EXPECT_TRUE(bPartitionAtPreInit);
	UWorldPartition* Partition = World->GetWorldPartition();
	ASSERT_TRUE(Partition);
	ULevelStreaming* Cell = Partition->AddCell("CellA", CellMap);
	ASSERT_TRUE(Cell);
	EXPECT_EQ(World->GetStreamingLevels(), (TArray<ULevelStreaming*>{Cell}));
	Listen(World);

	// One step per frame, so the busy states are visible between frames.
	Partition->SetCellLoaded("CellA", true);
	// One frame only starts the load; the state is still Loading when it returns.
	Engine.Frame();
	EXPECT_EQ(Cell->GetLevelStreamingState(), ELevelStreamingState::Loading);
	EXPECT_TRUE(Engine.PumpUntil([&] { return Cell->IsLevelVisible(); }, 10));
	// State 3 is Loading, 4 is loaded but hidden, and 6 is visible. The crate begins play between
	// 4->5 and 5->6, so actors have begun play by the time the level is reported visible.
	EXPECT_EQ(FTrace::Without({".First", ".Second", ".Tick"}), (TArray<FString>{"1->3 level=0 valid=0", "3->4 level=1 valid=2", "4->5 level=1 valid=2",
		"Crate.BeginPlay", "5->6 level=1 valid=2"}));

	ULevel* Level = Cell->GetLoadedLevel();
	AActor* Crate = Level->Actors[0];
	EXPECT_EQ(Crate->GetName(), "Crate");
	EXPECT_TRUE(Crate->IsNetStartupActor());
	EXPECT_TRUE(Crate->ActorHasTag("Loot"));
	EXPECT_EQ(Crate->GetWorld(), World);
	EXPECT_EQ(Crate->GetActorLocation(), FVector(100, 0, 0));
	TArray<AActor*> Seen;
	for (TActorIterator<AActor> It(World); It; ++It)
		Seen.Add(*It);
	EXPECT_TRUE(Seen.Contains(Crate));

	FTrace::Reset();
	// Taken before the unload, since the raw Crate pointer must not be used once the level is
	// gone.
	FWeakObjectPtr WeakCrate(Crate);
	Partition->SetCellLoaded("CellA", false);
	// SetCellLoaded only makes the request; the flush carries it through to the end without a
	// frame. Ticks are not filtered from the next comparison, so it also shows that no actor
	// ticked meanwhile.
	World->FlushLevelStreaming();
	// Both actors are still valid after EndPlay, at 7->4, and are gone only at 4->1. Neither
	// ActorDestroyed nor Crate.Destroyed may appear.
	const TArray<FString> Unload = {"BeginMakingInvisible valid=2", "6->7 level=1 valid=2", "Crate.EndPlay",
		"7->4 level=1 valid=2", "4->1 level=0 valid=0"};
	EXPECT_EQ(FTrace::Without({".First", ".Second"}), Unload);
	EXPECT_FALSE(WeakCrate.IsValid());
	for (TActorIterator<AActor> It(World); It; ++It)
		EXPECT_NE(It->GetName(), "Crate");

	FTrace::Reset();
	Partition->SetCellLoaded("CellA", true);
	World->FlushLevelStreaming();
	AActor* Reloaded = Cell->GetLoadedLevel()->Actors[0];
	EXPECT_EQ(Reloaded->GetName(), "Crate");
	// The weak pointer gives the old crate if it is still in memory and null otherwise; the new
	// crate must differ from both.
	EXPECT_NE(Reloaded, WeakCrate.GetEvenIfUnreachable());
	EXPECT_TRUE(Reloaded->IsNetStartupActor());

	// A destroy, unlike an unload, raises actor-destroyed while the actor is valid.
	FTrace::Reset();
	Reloaded->Destroy();
	EXPECT_EQ(FTrace::Without({".First", ".Second"}), (TArray<FString>{"ActorDestroyed Crate", "Crate.EndPlay", "Crate.Destroyed"}));
}

TEST_F(FStreamingTest, LatePartitionIsMissedByPreInitialisationAndUnknownMapsFail)
{
	FWorldInitializationValues IVS;
	IVS.bCreateWorldPartition = true;
	IVS.bCreateWorldPartitionLate = true;
	UWorld* World = Engine.CreateWorld("Late", EWorldType::Game, true, IVS);
	// Read before the Plain world is created, because that world sets the flag again.
	EXPECT_FALSE(bPartitionAtPreInit);
	EXPECT_TRUE(World->GetWorldPartition());
	UWorld* Plain = Engine.CreateWorld("Plain");
	EXPECT_FALSE(Plain->GetWorldPartition());

	// Adding a cell does not look the map up, so an unknown map is accepted here and fails only
	// when loading is tried.
	ULevelStreaming* Missing = World->GetWorldPartition()->AddCell("Nowhere", "/Game/Maps/Nowhere");
	// The map is registered this time, but the cell name is already taken, so nothing is returned.
	EXPECT_FALSE(World->GetWorldPartition()->AddCell("Nowhere", CellMap));
	Missing->SetShouldBeLoaded(true);
	World->FlushLevelStreaming();
	EXPECT_EQ(Missing->GetLevelStreamingState(), ELevelStreamingState::FailedToLoad);
	EXPECT_FALSE(Missing->GetLoadedLevel());
}

TEST_F(FStreamingTest, DynamicLevelsAreNamedAndPlacedAndRemovedSilently)
{
	UWorld* World = Engine.CreateWorld("Hub");
	Listen(World);
	bool bSuccess = false;
	ULevelStreamingDynamic* First = ULevelStreamingDynamic::LoadLevelInstance(World, CellMap, FVector(0, 50, 0), FRotator::ZeroRotator, bSuccess);
	ASSERT_TRUE(bSuccess);
	// A level works as the context object just as a world does.
	ULevelStreamingDynamic* Second = ULevelStreamingDynamic::LoadLevelInstance(World->PersistentLevel, CellMap, FVector(), FRotator::ZeroRotator, bSuccess);
	ASSERT_TRUE(Second);
	EXPECT_TRUE(First->GetName().StartsWith("LevelStreamingDynamic_"));
	EXPECT_TRUE(Second->GetName().StartsWith("LevelStreamingDynamic_"));
	EXPECT_NE(First->GetName(), Second->GetName());
	// Unlike a partition cell, a dynamic instance of an unknown map is refused at once.
	EXPECT_FALSE(ULevelStreamingDynamic::LoadLevelInstance(World, "/Game/Maps/Nowhere", FVector(), FRotator(), bSuccess));
	EXPECT_FALSE(bSuccess);
	EXPECT_FALSE(ULevelStreamingDynamic::LoadLevelInstance(nullptr, CellMap, FVector(), FRotator(), bSuccess));

	World->FlushLevelStreaming();
	ASSERT_TRUE(First->IsLevelVisible() && Second->IsLevelVisible());
	// The instance offset is added to the placed position: (100, 0, 0) + (0, 50, 0) = (100, 50,
	// 0).
	EXPECT_EQ(First->GetLoadedLevel()->Actors[0]->GetActorLocation(), FVector(100, 50, 0));
	int32 Crates = 0;
	// Iterating by ATraceActor skips the markers, leaving one crate from each of the two
	// instances.
	for (TActorIterator<ATraceActor> It(World); It; ++It)
		++Crates;
	EXPECT_EQ(Crates, 2);

	FTrace::Reset();
	AActor* Crate = First->GetLoadedLevel()->Actors[0];
	// Takes effect at once, without a flush. The empty trace below means that neither streaming
	// delegate fired and the crate logged no EndPlay.
	World->RemoveStreamingLevel(First);
	EXPECT_EQ(First->GetLevelStreamingState(), ELevelStreamingState::Removed);
	EXPECT_FALSE(IsValid(Crate));
	EXPECT_TRUE(FTrace::Lines().IsEmpty());
	EXPECT_EQ(World->GetStreamingLevels(), (TArray<ULevelStreaming*>{Second}));
}
