// The order of one engine frame, recorded as one trace across the ticker, the game-thread queue, two worlds'
// tick groups and hooks, and the tickable objects.
#include "WorldTestTypes.h"

#include "Async/Async.h"
#include "Containers/Ticker.h"
#include "Engine/LatentActionManager.h"
#include "Tickable.h"
#include "TimerManager.h"

// The object latent actions resume: its execution function records the linkage it was called with.
class UFrameTraceTarget : public UObject
{
	DECLARE_CLASS(UFrameTraceTarget, UObject)
	static void RegisterReflection(TClassBuilder<UFrameTraceTarget>& B)
	{
		// Latent actions name their function by text, so the string registered here must stay
		// equal to the one the test puts in ExecutionFunction.
		B.Function("Resume", &UFrameTraceTarget::Resume, FUNC_BlueprintCallable, {"Linkage"});
	}
	void Resume(int32 Linkage) { FTrace::Add(GetName() + ".Resume(" + FString::Printf("%d", Linkage) + ")"); }
};
IMPLEMENT_CLASS(UFrameTraceTarget, FrameworkTests)

namespace
{
class FTraceTickable : public FTickableGameObject
{
public:
	void Tick(float DeltaTime) override { FTrace::Add("Tickable"); }
	ETickableTickType GetTickableTickType() const override { return ETickableTickType::Always; }
	TStatId GetStatId() const override { RETURN_QUICK_DECLARE_CYCLE_STAT(FTraceTickable, STATGROUP_Tickables); }
};

// Records each update and resumes its target after a number of them.
class FTraceLatentAction : public FPendingLatentAction
{
public:
	// The count goes down before it is tested, so 2 finishes on the second update and 1 on the
	// first; 0 or less would also finish on the first.
	FTraceLatentAction(int32 InUpdates, const FLatentActionInfo& Info) : Updates(InUpdates), Info(Info) {}
	void UpdateOperation(FLatentResponse& Response) override
	{
		FTrace::Add(Info.CallbackTarget->GetName() + ".Update");
		Response.FinishAndTriggerIf(--Updates <= 0, Info.ExecutionFunction, Info.Linkage, Info.CallbackTarget);
	}
	int32 Updates;
	FLatentActionInfo Info;
};

// Puts a callback that only adds a trace line on each hook list used below. Where the world does
// its own work in a step, as with timers and latent actions, the hook's line comes after it and
// marks the end of that step.
void AddHooks(UWorld* World, const FString& Name)
{
	// The inner lambda owns a copy of Line, because the string passed in is a temporary that is
	// gone before a frame calls the hook.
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

	// Returning true keeps the ticker registered. The core ticker outlives this test, so the
	// handle is needed to take the callback out again after the frame.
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
	// Drops whatever the setup recorded. The posted tasks must still be waiting at this point, or
	// their lines would be missing from the comparison.
	FTrace::Reset();

	Engine.Frame();
	FTSTicker::GetCoreTicker().RemoveTicker(Ticker);

	// Shared work comes first, then A runs from Receive to Latent before B starts. The tickable
	// object waits for both worlds, and the two sends close the frame.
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
	// Runs in both frames and uses the locals above by reference. The check on Late keeps the
	// second run from spawning another actor of that name. Victim was spawned after Spawner, so
	// its tick is still pending when the first run destroys it.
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

	// This leaves a request that the next frame carries out and clears. Until then the destroyed
	// actor is stale but still in memory; afterwards Actor must not be used.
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
	// Frames are run until the condition holds or the limit is reached. The first call stops after
	// 3, the second spends all 4 of its frames and fails, which gives frame 3 + 4 = 7.
	EXPECT_TRUE(Engine.PumpUntil([&] { return World->GetFrameNumber() == 3; }, 10));
	EXPECT_FALSE(Engine.PumpUntil([] { return false; }, 4));
	EXPECT_EQ(World->GetFrameNumber(), 7u);

	// A worker posts the task that sets the flag on the game thread, so the wait can succeed only
	// if it drains that queue itself. The frame number stays at 7 because waiting does not tick
	// the world.
	std::atomic<bool> bDone = false;
	AsyncTask(ENamedThreads::AnyBackgroundThreadNormalTask, [&bDone] {
		AsyncTask(ENamedThreads::GameThread, [&bDone] { bDone = true; });
	});
	EXPECT_TRUE(Engine.WaitUntil([&] { return bDone.load(); }));
	EXPECT_EQ(World->GetFrameNumber(), 7u);
}

TEST_F(FWorldTest, RealTimersAndLatentActionsRunInTheirWorldsStep)
{
	// A plays in the game instance and uses its timer manager; B has none and keeps its own.
	UWorld* A = Engine.CreateWorld("WorldA");
	UWorld* B = UWorld::CreateWorld(EWorldType::Game, true, "WorldB");
	ASSERT_TRUE(A && B);
	B->InitializeActorsForPlay();
	B->BeginPlay();
	ASSERT_NE(&A->GetTimerManager(), &B->GetTimerManager());
	AddHooks(A, "A");
	AddHooks(B, "B");

	FTimerManager& TimersA = A->GetTimerManager();
	TimersA.SetTimerForNextTick([&TimersA] {
		FTrace::Add("A.NextTick");
		// Set inside the tick: waits for the next frame.
		TimersA.SetTimerForNextTick([] { FTrace::Add("A.NextTick2"); });
	});
	FTimerHandle Timed;
	TimersA.SetTimer(Timed, [] { FTrace::Add("A.Timed"); }, 0.01f);
	B->GetTimerManager().SetTimerForNextTick([] { FTrace::Add("B.NextTick"); });
	for (UWorld* World : {A, B})
	{
		FLatentActionInfo Info;
		Info.CallbackTarget = NewObject<UFrameTraceTarget>(World, World == A ? "TargetA" : "TargetB");
		Info.ExecutionFunction = "Resume";
		Info.Linkage = World == A ? 7 : 8;
		Info.UUID = 1;
		// Both worlds can use UUID 1 because each has its own manager and target. The manager
		// takes over the action allocated here. A's count of 2 resumes in the second frame, B's
		// count of 1 in the first.
		World->GetLatentActionManager().AddNewAction(Info.CallbackTarget, Info.UUID,
			new FTraceLatentAction(World == A ? 2 : 1, Info));
	}

	Engine.Frame();
	const TArray<FString> First = {"A.Receive", "A.Camera", "A.NextTick", "A.Timed", "A.Timers", "TargetA.Update",
		"A.Latent", "B.Receive", "B.Camera", "B.NextTick", "B.Timers", "TargetB.Update", "TargetB.Resume(8)",
		"B.Latent", "A.Send", "B.Send"};
	EXPECT_EQ(FTrace::Lines(), First);
	FTrace::Reset();
	Engine.Frame();
	// A's count goes from 1 to 0 and resumes its target with 7. B's action ended in the first
	// frame, so B shows no update here.
	const TArray<FString> Second = {"A.Receive", "A.Camera", "A.NextTick2", "A.Timers", "TargetA.Update",
		"TargetA.Resume(7)", "A.Latent", "B.Receive", "B.Camera", "B.Timers", "B.Latent", "A.Send", "B.Send"};
	EXPECT_EQ(FTrace::Lines(), Second);
	EXPECT_EQ(A->GetLatentActionManager().GetNumActions() + B->GetLatentActionManager().GetNumActions(), 0);
}
