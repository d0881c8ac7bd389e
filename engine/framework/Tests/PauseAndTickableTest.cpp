// Pause and tickable objects: what ticks in a paused world, the clocks, the timer switch, and the tickable
// manager's rules (tick types, worlds, registration from other threads).
#include "WorldTestTypes.h"

#include "Tickable.h"

#include <atomic>
#include <thread>

namespace
{
// Counts its ticks and answers the manager's questions from public fields, so a test can change an
// answer between frames. One built on the game thread is ticked without further calls; one built
// on a worker waits for ActivateTickable.
class FProbeTickable : public FTickableGameObject
{
public:
	ETickableTickType Type = ETickableTickType::Conditional;
	bool bTickable = true;
	bool bWhenPaused = false;
	// Null ties the probe to no world, so no world's pause holds it back.
	UWorld* World = nullptr;
	int32 Ticks = 0;
	std::function<void()> OnTick;

	void Tick(float DeltaTime) override
	{
		++Ticks;
		if (OnTick)
			OnTick();
	}
	ETickableTickType GetTickableTickType() const override { return Type; }
	bool IsTickable() const override { return bTickable; }
	bool IsTickableWhenPaused() const override { return bWhenPaused; }
	UWorld* GetTickableGameObjectWorld() const override { return World; }
	TStatId GetStatId() const override { RETURN_QUICK_DECLARE_CYCLE_STAT(FProbeTickable, STATGROUP_Tickables); }
};
} // namespace

TEST_F(FWorldTest, PausedWorldsStopGameTimeAndOnlyTickWhatIsMarked)
{
	UWorld* World = Engine.CreateWorld();
	const double Dt = Engine.FixedDeltaSeconds;
	ATraceActor* Actor = Cast<ATraceActor>(World->SpawnActor(ATraceActor::StaticClass()));
	// Only this component is marked, so it alone may appear in the trace while the world is
	// paused.
	Actor->Second->PrimaryComponentTick.bTickEvenWhenPaused = true;
	int32 Timers = 0, Latent = 0;
	World->FrameHooks.TickTimers.Add([&](UWorld&, float) { ++Timers; });
	World->FrameHooks.TickLatentActions.Add([&](UWorld&, float) { ++Latent; });

	Engine.Frames(2);
	World->SetPaused(true);
	EXPECT_TRUE(World->IsPaused());
	// Drops the lines of the two running frames, leaving just the paused ones to compare.
	FTrace::Reset();
	Engine.Frames(3);
	const FString Name = Actor->GetName();
	EXPECT_EQ(FTrace::Lines(), (TArray<FString>{Name + ".Second.Tick", Name + ".Second.Tick", Name + ".Second.Tick"}));
	EXPECT_EQ(Timers, 2);
	EXPECT_EQ(Latent, 2);
	// Two running and three paused frames: game time stops at 2 steps, while the other two clocks
	// count all 5. GetUnpausedTimeSeconds therefore keeps going through a pause.
	EXPECT_DOUBLE_EQ(World->GetTimeSeconds(), 2 * Dt);
	EXPECT_DOUBLE_EQ(World->GetUnpausedTimeSeconds(), 5 * Dt);
	EXPECT_DOUBLE_EQ(World->GetRealTimeSeconds(), 5 * Dt);
	EXPECT_FLOAT_EQ(World->GetDeltaSeconds(), 1.0f / 60.0f);

	// The switch lets timers run while paused; latent actions still wait.
	World->bTickTimersWhenPaused = true;
	Engine.Frame();
	EXPECT_EQ(Timers, 3);
	EXPECT_EQ(Latent, 2);

	World->SetPaused(false);
	FTrace::Reset();
	Engine.Frame();
	// A running frame writes three lines, against one for a paused frame.
	EXPECT_EQ(FTrace::Lines().Num(), 3);
	// The fourth paused frame added nothing either, so 2 + 1 running frames make 3 steps.
	EXPECT_DOUBLE_EQ(World->GetTimeSeconds(), 3 * Dt);
}

TEST_F(FWorldTest, TickableObjectsFollowTheirTickTypeAndTheirWorldsPause)
{
	UWorld* Paused = Engine.CreateWorld("Paused");
	Paused->SetPaused(true);
	UWorld* Running = Engine.CreateWorld("Running");
	struct FCase
	{
		const char* Name;
		ETickableTickType Type;
		bool bTickable;
		UWorld* World;
		bool bWhenPaused;
		int32 ExpectedTicks;
	};
	// Expected counts are for two frames. Always overrides IsTickable but not a paused world; only
	// bWhenPaused lifts that. Never wins over everything else.
	const FCase Cases[] = {
	    {"never", ETickableTickType::Never, true, nullptr, true, 0},
	    {"conditional, tickable", ETickableTickType::Conditional, true, nullptr, false, 2},
	    {"conditional, not tickable", ETickableTickType::Conditional, false, nullptr, false, 0},
	    {"always ignores IsTickable", ETickableTickType::Always, false, nullptr, false, 2},
	    {"running world", ETickableTickType::Always, true, Running, false, 2},
	    {"paused world", ETickableTickType::Always, true, Paused, false, 0},
	    {"paused world, tickable when paused", ETickableTickType::Always, true, Paused, true, 2},
	};
	// Held by pointer so that each probe keeps its address when the array grows.
	TArray<std::unique_ptr<FProbeTickable>> Probes;
	for (const FCase& Case : Cases)
	{
		auto& Probe = Probes.Emplace_GetRef(std::make_unique<FProbeTickable>());
		Probe->Type = Case.Type;
		Probe->bTickable = Case.bTickable;
		Probe->World = Case.World;
		Probe->bWhenPaused = Case.bWhenPaused;
	}
	Engine.Frames(2);
	for (int32 I = 0; I < Probes.Num(); ++I)
		EXPECT_EQ(Probes[I]->Ticks, Cases[I].ExpectedTicks) << Cases[I].Name;
	EXPECT_FALSE(Probes[0]->IsTickableInEditor());
}

TEST_F(FWorldTest, TickablesMadeOrDestroyedDuringTheStepAndOnOtherThreads)
{
	FProbeTickable Maker;
	std::unique_ptr<FProbeTickable> Made;
	std::unique_ptr<FProbeTickable> Doomed = std::make_unique<FProbeTickable>();
	// Changes the set of tickables from inside the step: the first frame adds one object and
	// destroys another. In later frames Made is already set and the reset does nothing.
	Maker.OnTick = [&]
	{
		if (!Made)
			Made = std::make_unique<FProbeTickable>();
		Doomed.reset();
	};
	Engine.Frame();
	ASSERT_TRUE(Made);
	// An object made during a step is first ticked in the next one.
	EXPECT_EQ(Made->Ticks, 0);
	Engine.Frame();
	EXPECT_EQ(Made->Ticks, 1);

	// Made on workers while frames run (as referenced instances are): untouched by the step until the game thread
	// hands each over, then ticked there.
	TArray<std::unique_ptr<FProbeTickable>> FromWorkers(8);
	// The eight slots exist before any thread starts, and each thread writes only its own, so the
	// array is never resized under them.
	TArray<std::thread> Threads;
	for (int32 I = 0; I < 8; ++I)
		Threads.Emplace([&FromWorkers, I] { FromWorkers[I] = std::make_unique<FProbeTickable>(); });
	for (int32 Frame = 0; Frame < 3; ++Frame)
		Engine.Frame();
	for (std::thread& Thread : Threads)
		Thread.join();
	// With the workers joined, all eight probes surely exist for this frame, so a count of 0 shows
	// they were skipped rather than not built yet.
	Engine.Frame();
	for (auto& Probe : FromWorkers)
		EXPECT_EQ(Probe->Ticks, 0) << "not handed over yet";
	for (auto& Probe : FromWorkers)
		Probe->ActivateTickable();
	// Taken after all eight were handed over, so it includes them.
	const int32 Before = FTickableGameObject::GetNumTickableObjects();
	Engine.Frame();
	for (auto& Probe : FromWorkers)
		EXPECT_EQ(Probe->Ticks, 1);
	// Taken back for another build, then handed over again.
	FromWorkers[0]->DeactivateTickable();
	Engine.Frame();
	EXPECT_EQ(FromWorkers[0]->Ticks, 1);
	// A deactivated object no longer counts, although it still exists.
	EXPECT_EQ(FTickableGameObject::GetNumTickableObjects(), Before - 1);
	FromWorkers[0]->ActivateTickable();
	Engine.Frame();
	EXPECT_EQ(FromWorkers[0]->Ticks, 2);
	// Probe 1 was active in all three frames; probe 0 missed the middle one and stands at 2.
	EXPECT_EQ(FromWorkers[1]->Ticks, 3);
	// Destruction away from the game thread must also unregister, whether the object was built
	// there or not.
	std::thread Destroyer([&FromWorkers] { FromWorkers.Reset(); });
	Destroyer.join();
	EXPECT_EQ(FTickableGameObject::GetNumTickableObjects(), Before - 8);
}

TEST_F(FWorldTest, ATickableTakenOverByAnotherThreadIsSkippedUntilHandedBack)
{
	FProbeTickable Probe;
	Engine.Frame();
	ASSERT_EQ(Probe.Ticks, 1);
	// Taken over while frames run (as a build on a worker adopts an instance made on the game thread): from then on
	// the step neither asks it nor ticks it, so the worker may change it.
	std::atomic<bool> bTaken{false};
	std::thread Worker(
	    [&]
	    {
		    // Has to come before the writes: bTickable is a plain bool that the step reads on the
		    // game thread, so changing it is only sound once the step has stopped asking. The
		    // atomic flag is set last.
		    Probe.DeactivateTickable();
		    Probe.bTickable = false;
		    Probe.bTickable = true;
		    bTaken = true;
	    });
	// The limit keeps the test from hanging; the join afterwards guarantees the takeover is
	// complete even if the loop ran out first.
	for (int32 Frame = 0; Frame < 1000 && !bTaken; ++Frame)
		Engine.Frame();
	Worker.join();
	// How many frames passed before the takeover depends on timing, so later checks compare
	// against this count.
	const int32 Ticks = Probe.Ticks;
	Engine.Frames(3);
	EXPECT_EQ(Probe.Ticks, Ticks) << "skipped until handed back";
	// The probe is already inactive. Deactivating it again must do no harm, and a single
	// activation must still bring it back.
	Probe.DeactivateTickable();
	Probe.ActivateTickable();
	Engine.Frame();
	EXPECT_EQ(Probe.Ticks, Ticks + 1);
}
