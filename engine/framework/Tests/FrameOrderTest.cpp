// The order of one engine frame, recorded as one trace across the ticker, the game-thread queue, two worlds'
// tick groups and hooks, and the tickable objects.
#include "WorldTestTypes.h"

#include "Async/Async.h"
#include "Containers/Ticker.h"
#include "Tickable.h"

namespace
{
class FTraceTickable : public FTickableGameObject
{
public:
	void Tick(float DeltaTime) override { FTrace::Add("Tickable"); }
	ETickableTickType GetTickableTickType() const override { return ETickableTickType::Always; }
	TStatId GetStatId() const override { RETURN_QUICK_DECLARE_CYCLE_STAT(FTraceTickable, STATGROUP_Tickables); }
};

void AddHooks(UWorld* World, const FString& Name)
{
	auto Hook = [](FString Line) { return [Line](UWorld&, float) { FTrace::Add(Line); }; };
	World->FrameHooks.NetworkReceive.Add(Hook(Name + ".Receive"));
	World->FrameHooks.UpdateCameras.Add(Hook(Name + ".Camera"));
	World->FrameHooks.TickTimers.Add(Hook(Name + ".Timers"));
	World->FrameHooks.TickLatentActions.Add(Hook(Name + ".Latent"));
	World->FrameHooks.NetworkSend.Add(Hook(Name + ".Send"));
}
} // namespace

TEST_F(FWorldTest, OneFrameRunsEveryStepInTheFixedOrder)
{
	UWorld* A = Engine.CreateWorld("WorldA");
	UWorld* B = Engine.CreateWorld("WorldB");
	AddHooks(A, "A");
	AddHooks(B, "B");
	FActorSpawnParameters Params;
	Params.Name = "Actor";
	ATraceActor* Actor = Cast<ATraceActor>(A->SpawnActor(ATraceActor::StaticClass(), nullptr, Params));
	ASSERT_TRUE(Actor);
	// Groups run in order whatever the registration order; the actor ticks before its components by default.
	Actor->First->SetTickGroup(TG_PostUpdateWork);
	Actor->Second->SetTickGroup(TG_PrePhysics);
	FTraceTickable Tickable;

	FTSTicker::FDelegateHandle Ticker = FTSTicker::GetCoreTicker().AddTicker([](float) {
		FTrace::Add("Ticker");
		return true;
	});
	AsyncTask(ENamedThreads::GameThread, [] {
		FTrace::Add("Task1");
		// Posted by a task: still runs in this frame's drain, after the tasks already queued.
		AsyncTask(ENamedThreads::GameThread, [] { FTrace::Add("Task3"); });
	});
	AsyncTask(ENamedThreads::GameThread, [] { FTrace::Add("Task2"); });
	FTrace::Reset();

	Engine.Frame();
	FTSTicker::GetCoreTicker().RemoveTicker(Ticker);

	const TArray<FString> Expected = {"Ticker", "Task1", "Task2", "Task3", "A.Receive", "Actor.Tick", "Actor.Second.Tick",
		"Actor.First.Tick", "A.Camera", "A.Timers", "A.Latent", "B.Receive", "B.Camera", "B.Timers", "B.Latent", "Tickable",
		"A.Send", "B.Send"};
	EXPECT_EQ(FTrace::Lines(), Expected);
	EXPECT_EQ(GFrameCounter, 1u);
	EXPECT_EQ(A->GetFrameNumber(), 1u);
}

TEST_F(FWorldTest, TicksAddedDuringTheGroupsWaitForTheNextFrameAndDestroyedOnesStop)
{
	UWorld* World = Engine.CreateWorld();
	auto Spawn = [World](const char* Name) {
		FActorSpawnParameters Params;
		Params.Name = Name;
		return Cast<ATraceActor>(World->SpawnActor(ATraceActor::StaticClass(), nullptr, Params));
	};
	ATraceActor* Spawner = Spawn("Spawner");
	ATraceActor* Victim = Spawn("Victim");
	ATraceActor* Late = nullptr;
	Spawner->OnTick = [&] {
		if (!Late)
			Late = Spawn("Late");
		Victim->Destroy();
	};
	Engine.Frame();
	EXPECT_TRUE(FTrace::Lines().Contains("Spawner.Tick"));
	EXPECT_FALSE(FTrace::Lines().Contains("Late.Tick"));
	EXPECT_FALSE(FTrace::Lines().Contains("Victim.Tick"));
	EXPECT_FALSE(FTrace::Lines().Contains("Victim.First.Tick"));
	FTrace::Reset();
	Engine.Frame();
	EXPECT_TRUE(FTrace::Lines().Contains("Late.Tick"));
}

TEST_F(FWorldTest, GameThreadTasksRunInPostedOrderAndGarbageCollectsBetweenFrames)
{
	UWorld* World = Engine.CreateWorld();
	TArray<int32> Order;
	for (int32 I = 0; I < 5; ++I)
		AsyncTask(ENamedThreads::GameThread, [&Order, I] { Order.Add(I); });
	AActor* Actor = World->SpawnActor(AActor::StaticClass());
	FWeakObjectPtr Weak(Actor);
	Actor->Destroy();
	EXPECT_TRUE(Weak.IsStale());
	EXPECT_TRUE(Weak.GetEvenIfUnreachable());

	Engine.GetEngine()->ForceGarbageCollection();
	Engine.Frame();
	EXPECT_EQ(Order, (TArray<int32>{0, 1, 2, 3, 4}));
	EXPECT_FALSE(Weak.GetEvenIfUnreachable());
	// Worlds are roots for as long as the engine knows them.
	EXPECT_TRUE(IsValid(World));
	EXPECT_FALSE(Engine.GetEngine()->IsGarbageCollectionRequested());
}

TEST_F(FWorldTest, PumpUntilAndWaitUntilKeepTheGameThreadQueueRunning)
{
	UWorld* World = Engine.CreateWorld();
	EXPECT_TRUE(Engine.PumpUntil([&] { return World->GetFrameNumber() == 3; }, 10));
	EXPECT_FALSE(Engine.PumpUntil([] { return false; }, 4));
	EXPECT_EQ(World->GetFrameNumber(), 7u);

	std::atomic<bool> bDone = false;
	AsyncTask(ENamedThreads::AnyBackgroundThreadNormalTask, [&bDone] {
		AsyncTask(ENamedThreads::GameThread, [&bDone] { bDone = true; });
	});
	EXPECT_TRUE(Engine.WaitUntil([&] { return bDone.load(); }));
	EXPECT_EQ(World->GetFrameNumber(), 7u);
}
