// Asynchronous initialisation on the engine's pool: the finish on the game thread, postponement, cancellation,
// shutdown and collection during a build, teardown, failures, deferred node instances, the hand-over of
// worker-made objects and the latent actions. No test waits on the clock: frames are capped.
#include "SMTestFixture.h"
#include "Testing/TestScale.h"

#include "Async/WorkLatch.h"
#include "Core/GameThread.h"
#include "Engine/Engine.h"
#include "Engine/LatentActionInfo.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Misc/QueuedThreadPool.h"
#include "SMBlueprintUtils.h"
#include "SMState.h"
#include "SMStateInstance.h"
#include "SMStateMachine.h"
#include "SMTransition.h"
#include "Testing/TestEngine.h"
#include "Tickable.h"
#include "TimerManager.h"
#include "UObject/FunctionCall.h"
#include "UObject/ObjectIterator.h"
#include "UObject/ObjectThreadContext.h"
#include "UObject/ScriptClassBuilder.h"

#include <atomic>
#include <random>
#include <thread>

namespace
{
// Counts the objects of the whole process, not those under one outer. Two counts are therefore
// comparable only when both follow a collection and every class made for the test exists before
// the first one.
int32 LiveObjects()
{
	int32 Count = 0;
	for (TObjectIterator<UObject> It; It; ++It)
		++Count;
	return Count;
}

// Tests Root itself and then the objects found through their outer. An object that belongs to Root
// but lies in another package is missed, which is why the dynamic reference test looks at its
// template copy separately.
bool AnyAsyncFlagUnder(UObject* Root)
{
	bool bAny = Root->HasAnyInternalFlags(EInternalObjectFlags::Async);
	ForEachObjectWithOuter(Root,
	                       [&](UObject* O) { bAny = bAny || O->HasAnyInternalFlags(EInternalObjectFlags::Async); });
	return bAny;
}
} // namespace

class FSMAsync : public FSMTest
{
protected:
	void SetUp() override
	{
		// The order matters: the actor is spawned into World, and MakeCallbackTarget uses the
		// actor as the outer of its object.
		FSMTest::SetUp();
		World = Engine.CreateWorld("Async");
		Actor = World->SpawnActor(AActor::StaticClass());
		Target = MakeCallbackTarget();
	}
	// Idle and Walk with Idle -> Walk, a reference to Hold; the pre-initialise event runs Pre on the worker.
	UClass* Machine(const char* Name, std::function<void(USMInstance*)> Pre = {})
	{
		// Reference takes a finished class, so the inner machine is built first. In the outer one
		// Idle is added first and is therefore the entry state, and its transition has no
		// condition, so the first update after a start moves on to Walk.
		FSMGraphBuilder Inner(Unique((std::string(Name) + "Inner").c_str()));
		Inner.State("Hold");
		UClass* InnerClass = Inner.Build();
		FSMGraphBuilder G(Unique(Name));
		const auto Idle = G.State("Idle");
		const auto Walk = G.State("Walk");
		G.Reference("Ref", InnerClass);
		G.Transition(Idle, Walk);
		// The function is added only for a non-empty Pre, because calling an empty std::function
		// throws.
		if (Pre)
			G.Function("OnPreStateMachineInitialized", Pre);
		// The lambda copies the shared pointer, so the class keeps the log alive and still writes
		// to the same log after a Clear.
		G.Function("OnStateMachineInitialized", [L = Log](USMInstance*) { L->Add("OnStateMachineInitialized"); });
		return G.Build();
	}
	UObject* MakeCallbackTarget()
	{
		TScriptClassBuilder<UBlueprintGeneratedClass> B(
		    FString::Printf("/Game/SM/%s.%s_C", *Unique("Callback"), *Unique("Callback")), UObject::StaticClass());
		// The name and the single int32 parameter have to fit the action made by Latent(): its
		// linkage 5 arrives as Link and is logged as "Resume(5)".
		B.AddFunction<void(int32)>("Resume", {"Linkage"},
		                           [L = Log](UObject*, int32 Link) { L->Add(FString::Printf("Resume(%d)", Link)); });
		UObject* Object = NewObject<UObject>(Actor, B.Build());
		return Object;
	}
	// UUID tells the latent actions of one target apart. A test that starts several independent
	// ones passes a different number for each, while repeating a number stands for the same
	// action.
	FLatentActionInfo Latent(int32 UUID = 1) const { return FLatentActionInfo(5, UUID, "Resume", Target); }
	// Returns false when the frames run out, so a build that never finishes fails the test instead
	// of hanging it.
	bool PumpUntilInitialized(USMInstance* I, int32 Frames = 5)
	{
		return Engine.PumpUntil([I] { return I->IsInitialized(); }, Frames);
	}

	FTestEngine Engine{0.1f};
	UWorld* World = nullptr;
	AActor* Actor = nullptr;
	UObject* Target = nullptr;
};

TEST_F(FSMAsync, BuildsOnAPoolThreadAndFinishesOnTheGameThreadByTheNextFrame)
{
	// Without a pool the build would run inline on the game thread, and the thread checks below
	// would mean nothing.
	ASSERT_NE(GThreadPool, nullptr) << "the engine made its pool";
	// Both values are atomic because the worker writes them while this thread polls.
	std::atomic<bool> bRanOffGameThread{false};
	std::atomic<int32> PreRuns{0};
	UClass* Class = Machine("Happy",
	                        [&](USMInstance*)
	                        {
		                        bRanOffGameThread = !IsInGameThread();
		                        ++PreRuns;
	                        });
	USMInstance* I = NewObject<USMInstance>(Actor, Class);
	FSMGraphBuilder::BindDelegates(I, Log, "Delegate");
	I->K2_InitializeAsync(Actor, Latent());
	// The same latent info is passed again while the first build runs; a single "Resume(5)" is
	// expected in the trace.
	I->K2_InitializeAsync(Actor, Latent());
	EXPECT_TRUE(I->IsInitializingAsync());
	// The build is already running, so this delegate is not taken over: neither of its two texts
	// appears in the expected trace.
	I->InitializeAsync(
	    Actor,
	    USMInstance::FOnInitializeAsyncComplete::CreateLambda(
	        [L = Log](USMInstance* Done)
	        { L->Add(IsInGameThread() && Done->IsInitialized() ? "Completed" : "Completed off the game thread"); }));
	// Let a worker take it (a build no worker took yet would run on the game thread at the next frame).
	ASSERT_TRUE(Engine.WaitUntil([&] { return PreRuns.load() == 1; }));
	// PreRuns reaches 1 inside the build, so the worker may still be busy at this point. A single
	// frame must nevertheless be enough to complete it.
	Engine.Frame();
	ASSERT_TRUE(I->IsInitialized()) << "finished by the next frame";
	EXPECT_FALSE(I->IsInitializingAsync());
	EXPECT_TRUE(bRanOffGameThread);
	EXPECT_EQ(PreRuns.load(), 1);
	EXPECT_EQ(TraceWith("PreStateMachineInitialized"), FStrings{}) << "no delegate broadcast off the game thread";
	EXPECT_EQ(Trace(), (FStrings{"OnStateMachineInitialized", "Delegate.InitializedEvent", "Resume(5)"}))
	    << "the second initialisation of the running one set no completion; one latent action";
}

TEST_F(FSMAsync, CompletionDelegateComesAfterTheInitialisedEvents)
{
	USMInstance* I = NewObject<USMInstance>(Actor, Machine("Order"));
	FSMGraphBuilder::BindDelegates(I, Log, "Delegate");
	// This call comes first, so its delegate is kept, unlike one passed while a build is running.
	// The K2 call after it joins the same build and only adds its latent action.
	I->InitializeAsync(
	    Actor, USMInstance::FOnInitializeAsyncComplete::CreateLambda([L = Log](USMInstance*) { L->Add("Completed"); }));
	I->K2_InitializeAsync(Actor, Latent());
	ASSERT_TRUE(PumpUntilInitialized(I));
	// The pump stops as soon as the instance is initialised. One more frame gives the latent
	// action its turn if it has not fired yet.
	Engine.Frame();
	EXPECT_EQ(Trace(), (FStrings{"OnStateMachineInitialized", "Delegate.InitializedEvent", "Completed", "Resume(5)"}));
}

TEST_F(FSMAsync, APostponedFinishIsLeftToThePoll)
{
	// With the pool hidden the build is done when InitializeAsync returns, and only the posted
	// finish remains, which the test can run by hand. The checks before the restore are EXPECTs,
	// which carry on after a failure; an ASSERT would return with the global still null.
	FQueuedThreadPool* Pool = GThreadPool;
	GThreadPool = nullptr;
	for (const bool bCollecting : {true, false})
	{
		USMInstance* I = NewObject<USMInstance>(Actor, Machine(bCollecting ? "Collecting" : "PostLoad"));
		I->InitializeAsync(Actor);
		EXPECT_FALSE(I->IsInitialized()) << "no pool: the work ran inline, the finish is posted";
		// Counted after InitializeAsync, so the one extra timer expected below can only come from
		// the postponed finish.
		const int32 Timers = World->GetTimerManager().GetNumTimers();
		if (bCollecting)
			SetGarbageCollectingForTests(true);
		else
			FUObjectThreadContext::Get().IsRoutingPostLoad = true;
		// Runs the posted finish while the engine claims to be collecting or routing PostLoad. It
		// must then leave the instance alone and try again later.
		UEngine::DrainGameThreadTasks();
		// Both states are cleared, whichever was set, before the frame below, so that the retry
		// finds nothing in its way.
		SetGarbageCollectingForTests(false);
		FUObjectThreadContext::Get().IsRoutingPostLoad = false;
		EXPECT_FALSE(I->IsInitialized()) << bCollecting;
		EXPECT_EQ(World->GetTimerManager().GetNumTimers(), Timers + 1) << "a retry on the next tick";
		Engine.Frame();
		EXPECT_TRUE(I->IsInitialized()) << bCollecting;
	}
	GThreadPool = Pool;
}

TEST_F(FSMAsync, ShutdownWithdrawsAQueuedBuild)
{
	std::atomic<int32> PreRuns{0};
	USMInstance* I = NewObject<USMInstance>(Actor, Machine("Paused", [&](USMInstance*) { ++PreRuns; }));
	// The baseline is taken before the build starts, so the equal count at the end shows that its
	// poll was removed.
	const int32 Tickers = FTSTicker::GetCoreTicker().GetNumTickers();
	// A paused pool keeps the build queued, so Shutdown meets one that no worker has taken.
	// PreRuns staying 0 after Resume and three frames shows that it was withdrawn, not merely
	// delayed.
	GThreadPool->Pause();
	I->K2_InitializeAsync(Actor, Latent());
	I->Shutdown();
	GThreadPool->Resume();
	Engine.Frames(3);
	EXPECT_EQ(PreRuns.load(), 0);
	EXPECT_FALSE(I->IsInitialized());
	EXPECT_FALSE(I->IsInitializingAsync());
	EXPECT_EQ(FTSTicker::GetCoreTicker().GetNumTickers(), Tickers) << "the poll is gone";
	EXPECT_EQ(Trace(), FStrings{}) << "no event, no latent output";
}

TEST_F(FSMAsync, ShutdownDuringABuildWaitsAndNothingFinishesIt)
{
	for (const bool bInsideBuild : {false, true})
	{
		// A new latch for each round. With bInsideBuild false it holds the worker through the
		// pool, as the worker takes the build; with true the pre-initialise event holds it in the
		// middle of the build.
		FWorkLatch Latch;
		UClass* Class = Machine(bInsideBuild ? "InsideBuild" : "AtLatch",
		                        [&, bInsideBuild](USMInstance*)
		                        {
			                        if (bInsideBuild)
				                        Latch.Hold();
		                        });
		USMInstance* I = NewObject<USMInstance>(Actor, Class);
		if (!bInsideBuild)
			GThreadPool->SetWorkLatch(&Latch);
		I->InitializeAsync(Actor);
		// A worker holds the build (taken from the pool, or inside it); it goes on while Shutdown waits.
		Latch.WaitUntilHeld();
		// Shutdown blocks this thread until the worker lets go of the build, so the release has to
		// come from another thread. Releasing after Shutdown on this thread would deadlock.
		std::thread Helper([&] { Latch.Release(); });
		I->Shutdown();
		Helper.join();
		// The pool must forget the latch before it goes out of scope at the end of the round.
		GThreadPool->SetWorkLatch(nullptr);
		Engine.Frames(2);
		EXPECT_FALSE(I->IsInitialized()) << bInsideBuild;
		EXPECT_EQ(TraceWith("OnStateMachineInitialized"), FStrings{}) << bInsideBuild;
		// In the inside round this calls Latch.Hold() again, now on the game thread, so the test
		// relies on a released latch letting it through.
		I->Initialize(Actor);
		EXPECT_TRUE(I->IsInitialized()) << bInsideBuild << ": it can be initialised again";
		// The count is compared with that of a second initialisation: building again must replace
		// what the first build gathered, not append to it.
		const int32 States = I->GetRootStateMachine().States.Num();
		I->Shutdown();
		I->Initialize(Actor);
		EXPECT_EQ(I->GetRootStateMachine().States.Num(), States) << "no list grew";
		I->Shutdown();
		Log->Clear();
	}
}

TEST_F(FSMAsync, ACollectionWaitsForTheBuildOfAnUnheldInstance)
{
	FWorkLatch Latch;
	UClass* Class = Machine("Unheld", [&](USMInstance*) { Latch.Hold(); });
	// Only a weak pointer is kept, so the test itself does not hold the instance against the
	// collection.
	TWeakObjectPtr<USMInstance> Weak = USMBlueprintUtils::K2_CreateStateMachineInstanceAsync(Class, Actor, Latent());
	ASSERT_TRUE(Weak.IsValid());
	// The worker is inside the build when the collection starts.
	Latch.WaitUntilHeld();
	// CollectGarbage waits on this thread for the held worker, so another thread has to release
	// the latch.
	std::thread Helper([&] { Latch.Release(); });
	// Nothing holds the instance: it goes, but only after its build.
	Engine.CollectGarbage();
	Helper.join();
	Engine.Frames(2);
	// A second collection after two frames, so that the check does not depend on the instance
	// going in the first one.
	Engine.CollectGarbage();
	EXPECT_FALSE(Weak.IsValid());
	EXPECT_EQ(TraceWith("Resume"), FStrings{}) << "its latent action never fires";
}

TEST_F(FSMAsync, WithoutAPoolTheWorkRunsInlineAndFinishesNextFrame)
{
	FQueuedThreadPool* Pool = GThreadPool;
	GThreadPool = nullptr;
	std::atomic<bool> bOnGameThread{false};
	USMInstance* I =
	    NewObject<USMInstance>(Actor, Machine("Inline", [&](USMInstance*) { bOnGameThread = IsInGameThread(); }));
	I->InitializeAsync(Actor);
	// No waiting is needed: the pre-initialise event has run by the time InitializeAsync returns.
	// Only the finish is left for the next frame.
	EXPECT_TRUE(bOnGameThread);
	EXPECT_FALSE(I->IsInitialized());
	Engine.Frame();
	EXPECT_TRUE(I->IsInitialized());
	GThreadPool = Pool;
}

TEST_F(FSMAsync, StartedOffTheGameThreadItBuildsOnceAndFinishesOnTheGameThread)
{
	std::atomic<int32> PreRuns{0};
	USMInstance* I = NewObject<USMInstance>(Actor, Machine("OffThread", [&](USMInstance*) { ++PreRuns; }));
	std::atomic<bool> bFinishedOnGameThread{false};
	std::thread Caller(
	    [&]
	    {
		    I->InitializeAsync(Actor, USMInstance::FOnInitializeAsyncComplete::CreateLambda(
		                                  [&](USMInstance*) { bFinishedOnGameThread = IsInGameThread(); }));
	    });
	// Frames run while the other thread starts it.
	EXPECT_TRUE(Engine.PumpUntil([&] { return I->IsInitialized(); }, 1000) || (Caller.join(), PumpUntilInitialized(I)));
	// The fallback above has already joined Caller if the 1000 frames ran out, and joining twice
	// throws. Leaving it unjoined would end the program when the thread object is destroyed.
	if (Caller.joinable())
		Caller.join();
	EXPECT_TRUE(I->IsInitialized());
	EXPECT_EQ(PreRuns.load(), 1);
	EXPECT_TRUE(bFinishedOnGameThread);
}

TEST_F(FSMAsync, FaultCasesStillComplete)
{
	// Already initialised: the completion runs at once and the latent action fires.
	USMInstance* Running = NewObject<USMInstance>(Actor, Machine("Running"));
	Running->Initialize(Actor);
	// A plain bool is enough, because the completion runs inside the call, on this thread.
	bool bCompleted = false;
	Running->InitializeAsync(
	    Actor, USMInstance::FOnInitializeAsyncComplete::CreateLambda([&](USMInstance*) { bCompleted = true; }));
	EXPECT_TRUE(bCompleted);
	EXPECT_FALSE(Running->IsInitializingAsync());
	Running->K2_InitializeAsync(Actor, Latent(2));
	Engine.Frame();
	EXPECT_EQ(TraceWith("Resume"), (FStrings{"Resume(5)"}));

	// A build that fails on the worker: uninitialised, completion executed, latent action fired.
	Log->Clear();
	FSMGraphBuilder Broken(Unique("Broken"));
	const auto X = Broken.State("X");
	const auto T = Broken.Transition(X, X);
	// This guid belongs to no state of the machine, so the transition cannot find its destination
	// and the build fails.
	Broken.Configure(T, [](FSMNode_Base& N) { static_cast<FSMTransition&>(N).ToGuid = FGuid(9, 9, 9, 9); });
	USMInstance* Failed = NewObject<USMInstance>(Actor, Broken.Build());
	bCompleted = false;
	Failed->K2_InitializeAsync(Actor, Latent(3));
	Failed->InitializeAsync(Actor, {});
	Engine.Frames(2);
	EXPECT_FALSE(Failed->IsInitialized());
	EXPECT_FALSE(Failed->IsInitializingAsync());
	// The latent action fires although the build failed; otherwise the graph waiting on it would
	// never go on.
	EXPECT_EQ(TraceWith("Resume"), (FStrings{"Resume(5)"}));

	// A completion that shuts down and starts again gets its second initialisation finished.
	Log->Clear();
	USMInstance* Again = NewObject<USMInstance>(Actor, Machine("Again"));
	int32 Completions = 0;
	Again->InitializeAsync(Actor, USMInstance::FOnInitializeAsyncComplete::CreateLambda(
	                                  [&](USMInstance* Self)
	                                  {
		                                  // The first finish raises Completions to 1, shuts the
		                                  // instance down and starts it again from within its own
		                                  // completion. The second finish runs the inner delegate,
		                                  // which makes it 2. Three frames leave room for both.
		                                  if (++Completions == 1)
		                                  {
			                                  Self->Shutdown();
			                                  Self->InitializeAsync(
			                                      Actor, USMInstance::FOnInitializeAsyncComplete::CreateLambda(
			                                                 [&](USMInstance*) { ++Completions; }));
		                                  }
	                                  }));
	Engine.Frames(3);
	EXPECT_EQ(Completions, 2);
	EXPECT_TRUE(Again->IsInitialized());
}

TEST_F(FSMAsync, NodesThatAreNotThreadSafeGetTheirInstancesAtTheFinish)
{
	UClass* Unsafe = FSMGraphBuilder::MakeNodeClass(Unique("Unsafe"), USMStateInstance::StaticClass(), nullptr);
	// The flag is set on the class defaults before any instance exists, so instances of this class
	// start with it. The class is made for this test alone, so no other test sees the change.
	static_cast<USMNodeInstance*>(Unsafe->GetDefaultObject())->bIsThreadSafe = false;
	UClass* Safe = FSMGraphBuilder::MakeNodeClass(Unique("Safe"), USMStateInstance::StaticClass(), nullptr);
	FSMGraphBuilder G(Unique("Deferred"));
	const auto A = G.State("A");
	const auto B = G.State("B");
	G.NodeClass(A, Unsafe);
	G.NodeClass(B, Safe);
	USMInstance* I = NewObject<USMInstance>(Actor, G.Build());
	I->InitializeAsync(Actor);
	ASSERT_TRUE(PumpUntilInitialized(I));
	USMNodeInstance* AI = G.Find<FSMState>(I, A)->NodeInstance;
	USMNodeInstance* BI = G.Find<FSMState>(I, B)->NodeInstance;
	ASSERT_TRUE(AI && BI);
	// A's instance could not be made on the worker and had to wait for the finish, which must
	// leave no node on the list.
	EXPECT_TRUE(I->GetDeferredNodes().IsEmpty());
	EXPECT_FALSE(AnyAsyncFlagUnder(I)) << "the worker-made instance of B was handed over";
}

TEST_F(FSMAsync, TheHandOverLeavesNoAsyncFlagAndNothingLeaks)
{
	UClass* Class = Machine("Counted");
	enum class EEnd
	{
		Finished,
		Failed,
		Cancelled
	};
	for (const EEnd End : {EEnd::Finished, EEnd::Failed, EEnd::Cancelled})
	{
		// Clears what the previous round left behind, so that Before counts only what is meant to
		// stay.
		Engine.CollectGarbage();
		const int32 Before = LiveObjects();
		USMInstance* I = nullptr;
		if (End == EEnd::Failed)
		{
			FSMGraphBuilder Broken(Unique("BrokenCount"));
			const auto X = Broken.State("X");
			const auto T = Broken.Transition(X, X);
			Broken.Configure(T, [](FSMNode_Base& N) { static_cast<FSMTransition&>(N).ToGuid = FGuid(9, 9, 9, 9); });
			UClass* BrokenClass = Broken.Build();
			Engine.CollectGarbage();
			// The broken class adds objects of its own after Before was taken, so this round
			// compares against a second baseline and skips the common check with continue.
			const int32 WithClass = LiveObjects();
			I = NewObject<USMInstance>(Actor, BrokenClass);
			I->InitializeAsync(Actor);
			Engine.Frames(2);
			EXPECT_FALSE(AnyAsyncFlagUnder(I));
			I->Shutdown();
			I->MarkAsGarbage();
			Engine.CollectGarbage();
			EXPECT_EQ(LiveObjects(), WithClass) << "failed";
			continue;
		}
		I = NewObject<USMInstance>(Actor, Class);
		if (End == EEnd::Cancelled)
			GThreadPool->Pause();
		I->InitializeAsync(Actor);
		if (End == EEnd::Cancelled)
		{
			// The pool is still paused, so this cancels a build that is certain not to have begun.
			I->Shutdown();
			GThreadPool->Resume();
		}
		else
		{
			ASSERT_TRUE(PumpUntilInitialized(I));
			TArray<USMInstance*> Referenced = I->GetAllReferencedInstances(true);
			ASSERT_FALSE(Referenced.IsEmpty());
			// Each referenced instance is walked on its own as well, so the result does not depend
			// on which outer it has.
			for (USMInstance* R : Referenced)
				EXPECT_FALSE(AnyAsyncFlagUnder(R));
			EXPECT_FALSE(AnyAsyncFlagUnder(I));
			I->Shutdown();
		}
		I->MarkAsGarbage();
		Engine.CollectGarbage();
		EXPECT_EQ(LiveObjects(), Before) << int32(End);
	}
}

TEST_F(FSMAsync, TheHandOverReleasesTheTemplateCopyOfADynamicReference)
{
	// The reference's template is of another class than the one its variable names, so the build copies the
	// template into the transient package: outside the instance, where no walk under it would find the copy.
	FSMGraphBuilder Authored(Unique("Authored"));
	Authored.State("Hold");
	UClass* AuthoredClass = Authored.Build();
	FSMGraphBuilder Chosen(Unique("Chosen"));
	Chosen.State("Block");
	UClass* ChosenClass = Chosen.Build();
	std::atomic<int32> PreRuns{0};
	std::atomic<bool> bOffGameThread{false};
	FSMGraphBuilder G(Unique("DynamicOwner"));
	G.State("Idle");
	const auto R = G.Reference("Dyn", AuthoredClass);
	G.Template("DynTemplate", AuthoredClass);
	G.Configure(R, [](FSMNode_Base& N) { static_cast<FSMStateMachine&>(N).ReferencedTemplateName = "DynTemplate"; });
	G.DynamicReferenceVariable(R, "ChosenMachine", ChosenClass);
	G.Function("OnPreStateMachineInitialized",
	           [&](USMInstance*)
	           {
		           bOffGameThread = !IsInGameThread();
		           ++PreRuns;
	           });
	UClass* Class = G.Build();
	// One blocking build first, so the types its graph registers on first use are not counted as leaks.
	USMInstance* Warm = NewObject<USMInstance>(Actor, Class);
	Warm->Initialize(Actor);
	Warm->Shutdown();
	Warm->MarkAsGarbage();
	// The blocking build has already raised the counter to 1. Without the reset the wait below
	// would return before the worker had run anything.
	PreRuns = 0;
	Engine.CollectGarbage();
	const int32 Before = LiveObjects();
	// The referenced instance is of ChosenClass too, so the test on the outer is what singles out
	// the template copy.
	auto TransientCopies = [ChosenClass]
	{
		TArray<UObject*> Out;
		for (TObjectIterator<UObject> It; It; ++It)
			if (It->GetClass() == ChosenClass && It->GetOuter() == GetTransientPackage())
				Out.Add(*It);
		return Out;
	};

	USMInstance* I = NewObject<USMInstance>(Actor, Class);
	I->InitializeAsync(Actor);
	ASSERT_TRUE(Engine.WaitUntil([&] { return PreRuns.load() == 1; }));
	ASSERT_TRUE(PumpUntilInitialized(I));
	ASSERT_TRUE(bOffGameThread) << "the build ran on a worker";
	USMInstance* Referenced = G.Find<FSMStateMachine>(I, R)->ReferencedStateMachine;
	ASSERT_TRUE(Referenced);
	EXPECT_EQ(Referenced->GetClass(), ChosenClass) << "the variable chose the class";
	const TArray<UObject*> Copies = TransientCopies();
	ASSERT_EQ(Copies.Num(), 1) << "one template copy, made by the worker";
	EXPECT_FALSE(Copies[0]->HasAnyInternalFlags(EInternalObjectFlags::Async));
	EXPECT_FALSE(AnyAsyncFlagUnder(I));

	I->Shutdown();
	I->MarkAsGarbage();
	Engine.CollectGarbage();
	EXPECT_TRUE(TransientCopies().IsEmpty()) << "nothing keeps the copy alive";
	EXPECT_EQ(LiveObjects(), Before);
}

TEST_F(FSMAsync, AReferenceMadeOnTheGameThreadIsOffTheTickListWhileABuildAdoptsIt)
{
	// A replicated reference is made on the game thread and found again by the next build, here on a worker,
	// which holds inside the reference's own initialisation.
	FWorkLatch Latch;
	std::atomic<int32> TickablesDuringBuild{-1};
	FSMGraphBuilder Inner(Unique("Adopted"));
	Inner.State("Hold");
	Inner.InstanceDefaults([](USMInstance& I) { I.SetCanReplicateAsReference(true); });
	Inner.Function("OnPreStateMachineInitialized",
	               [&](USMInstance*)
	               {
		               // The first, blocking Initialize runs this event on the game thread.
		               // Holding there would hang the test, as nobody would be left to release the
		               // latch.
		               if (IsInGameThread())
			               return;
		               // Stored before Hold, so the value is in place once the test sees one held
		               // worker.
		               TickablesDuringBuild = FTickableGameObject::GetNumTickableObjects();
		               Latch.Hold();
	               });
	UClass* InnerClass = Inner.Build();
	FSMGraphBuilder G(Unique("Adopting"));
	G.State("Idle");
	const auto R = G.Reference("Ref", InnerClass);
	G.Configure(R, [](FSMNode_Base& N) { static_cast<FSMStateMachine&>(N).bAllowIndependentTick = true; });
	USMInstance* I = NewObject<USMInstance>(Actor, G.Build());
	I->Initialize(Actor);
	USMInstance* Referenced = G.Find<FSMStateMachine>(I, R)->ReferencedStateMachine;
	ASSERT_TRUE(Referenced);
	ASSERT_EQ(I->GetReplicatedReferences().Num(), 1);
	// A copy, taken while the list is filled, so that it can be written back after the shutdown.
	const auto Replicated = I->GetReplicatedReferences();
	I->Shutdown();
	// The reference is shut down as well, so the next build has to initialise it again and reaches
	// the latch in its pre-initialise event.
	Referenced->Shutdown();
	// As a client receives them from the server before its own build.
	*FSMGraphBuilder::FindByName<TArray<FSMReferenceContainer>>(I, "ReplicatedReferences") = Replicated;
	const int32 Tickables = FTickableGameObject::GetNumTickableObjects();

	I->InitializeAsync(Actor);
	ASSERT_TRUE(Engine.WaitUntil([&] { return Latch.GetNumHeld() == 1; })) << "the worker builds the reference";
	EXPECT_EQ(TickablesDuringBuild.load(), Tickables - 1) << "taken off before the worker changes it";
	// The worker is still held inside the build here, so this tick meets a half-built instance.
	I->Tick(1.f);
	EXPECT_FALSE(I->IsInitialized()) << "a tick during the build does nothing";
	std::thread Helper([&] { Latch.Release(); });
	ASSERT_TRUE(PumpUntilInitialized(I));
	Helper.join();
	// Comparing the pointers shows that the build adopted the existing reference instead of making
	// another.
	EXPECT_EQ(G.Find<FSMStateMachine>(I, R)->ReferencedStateMachine, Referenced) << "the same reference";
	EXPECT_EQ(FTickableGameObject::GetNumTickableObjects(), Tickables) << "handed back";
	I->Shutdown();
}

TEST_F(FSMAsync, CreationRefusesWhatTheBlockingCreationRefuses)
{
	FSMGraphBuilder Abstract(Unique("Abstract"));
	Abstract.State("A");
	UClass* AbstractClass = Abstract.Build();
	// The flag is set on the finished class, which is otherwise a valid machine, so abstractness
	// is the only reason to refuse it.
	AbstractClass->ClassFlags |= CLASS_Abstract;
	struct FCase
	{
		const char* Name;
		UClass* Class;
		UObject* Context;
	};
	const FCase Cases[] = {{"NoClass", nullptr, Actor},
	                       {"NotAMachine", AActor::StaticClass(), Actor},
	                       {"Abstract", AbstractClass, Actor},
	                       {"NoContext", Machine("NoContext"), nullptr}};
	for (const FCase& Case : Cases)
	{
		// The classes in Cases exist by now, so an equal count afterwards shows that a refused
		// call left no half-made object behind.
		const int32 Before = LiveObjects();
		EXPECT_EQ(USMBlueprintUtils::K2_CreateStateMachineInstanceAsync(Case.Class, Case.Context, Latent()), nullptr)
		    << Case.Name;
		EXPECT_EQ(LiveObjects(), Before) << Case.Name;
	}
	// Here the call goes through reflection on the class defaults. The arguments carry no
	// conversion to the parameter types, hence the explicit cast of Actor to UObject*.
	USMInstance* Made = CallFunctionByName<USMInstance*>(USMBlueprintUtils::StaticClass()->GetDefaultObject(),
	                                                     "K2_CreateStateMachineInstanceAsync", Machine("ByName"),
	                                                     static_cast<UObject*>(Actor), Latent(7));
	ASSERT_TRUE(Made);
	ASSERT_TRUE(PumpUntilInitialized(Made));
	Engine.Frame();
	// A single entry also shows that the four refused calls left no latent action behind.
	EXPECT_EQ(TraceWith("Resume"), (FStrings{"Resume(5)"}));
}

TEST_F(FSMAsync, ManyBuildsWithRandomShutdownsAndCollectionsEndCleanly)
{
	constexpr int32 Count = RoundsForBuild(200, 60);
	constexpr int32 Frames = RoundsForBuild(200, 60);
	UClass* WithReference = Machine("Stress");
	FSMGraphBuilder Plain(Unique("StressPlain"));
	Plain.State("Only");
	UClass* PlainClass = Plain.Build();
	// The fixed seed repeats the same choices in each run; only the timing of the workers varies.
	std::mt19937 Random(12);
	TArray<USMInstance*> Instances;
	for (int32 K = 0; K < Count; ++K)
	{
		USMInstance* I = NewObject<USMInstance>(Actor, K % 3 == 0 ? WithReference : PlainClass);
		// The array is invisible to the collector, so the root set has to keep the instances alive
		// through the random collections. RemoveFromRoot at the end undoes it.
		I->AddToRoot();
		Instances.Add(I);
	}
	for (int32 Frame = 0; Frame < Frames; ++Frame)
	{
		for (int32 Step = 0; Step < 4; ++Step)
		{
			USMInstance* I = Instances[int32(Random() % uint32(Count))];
			// One value in four shuts down and the other three initialise. Either can hit an
			// instance that is idle, being built or already initialised, and that mix is what the
			// test is after.
			switch (Random() % 4)
			{
			case 0:
				I->Shutdown();
				break;
			default:
				I->InitializeAsync(Actor);
				break;
			}
		}
		if (Random() % 10 == 0)
			Engine.GetEngine()->ForceGarbageCollection();
		Engine.Frame();
	}
	// Lets the builds started in the last round finish before the states are checked.
	Engine.Frames(2);
	int32 Initialized = 0;
	for (USMInstance* I : Instances)
	{
		EXPECT_FALSE(I->IsInitializingAsync());
		if (I->IsInitialized())
		{
			++Initialized;
			// Idle passes to Walk on the first update; the plain machine stays in its only state.
			I->Start();
			I->Update(0.1f);
			EXPECT_TRUE(I->GetRootStateMachine().IsActive());
			const FSMState_Base* Active = I->FindSingleActiveState(false);
			EXPECT_EQ(Active ? Active->NodeName : FString(), I->GetClass() == WithReference ? "Walk" : "Only");
		}
		I->Shutdown();
		I->RemoveFromRoot();
	}
	// The last choice made for an instance decides how it ends, and one never picked stays
	// uninitialised. The two bounds make sure that the run really produced both outcomes.
	EXPECT_GT(Initialized, 0);
	EXPECT_LT(Initialized, Count) << "some ended shut down";
}

TEST(FSMAsyncTeardown, EngineTeardownWithBuildsInFlightEndsCleanly)
{
	auto Log = std::make_shared<FSMEventLog>();
	{
		// The engine lives in an inner scope instead of a fixture, so that it is destroyed within
		// the test and the pool can be checked afterwards.
		FTestEngine Engine{0.1f};
		UWorld* World = Engine.CreateWorld("Teardown");
		AActor* Actor = World->SpawnActor(AActor::StaticClass());
		FSMGraphBuilder G("TeardownMachine");
		G.State("A");
		G.State("B");
		UClass* Class = G.Build();
		// All 20 builds are queued while the pool is paused and let go just before the scope ends,
		// so the teardown meets builds that are waiting or running.
		GThreadPool->Pause();
		for (int32 K = 0; K < 20; ++K)
			NewObject<USMInstance>(Actor, Class)->InitializeAsync(Actor);
		GThreadPool->Resume();
	}
	EXPECT_EQ(GThreadPool, nullptr) << "the pool went with the engine";
}
