/*
 * Drives FLatentActionManager by hand: tests add countdown actions under an owner object and a
 * UUID, then call ProcessLatentActions once per simulated frame. When a countdown ends, its
 * response asks for a named function on the target to be called with the linkage number, and
 * ULatentProbe records that number. Actions write one letter per event into a string, so a single
 * comparison checks updates, notifications, deletion and their order.
 */
#include "Engine/LatentActionManager.h"

#include "Core/Log.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <string>

class ULatentProbe : public UObject
{
	DECLARE_CLASS(ULatentProbe, UObject)
	static void RegisterReflection(TClassBuilder<ULatentProbe>& B)
	{
		// A link carries only a function name, so the probe's functions have to be registered here
		// to be found.
		B.Function("ExecuteUbergraph", &ULatentProbe::ExecuteUbergraph, FUNC_BlueprintCallable, {"EntryPoint"});
		B.Function("WrongSignature", &ULatentProbe::WrongSignature);
	}
	void ExecuteUbergraph(int32 EntryPoint)
	{
		// Recorded before OnLink runs, so a callback that looks at Links already sees the current
		// entry.
		Links.push_back(EntryPoint);
		if (OnLink)
			OnLink();
	}
	// Takes a string where a link passes an int32. The -100 would show up in Links if it were
	// called anyway.
	void WrongSignature(FString Text) { Links.push_back(-100); }
	std::vector<int32> Links;
	std::function<void()> OnLink;
};
IMPLEMENT_CLASS(ULatentProbe, FrameworkTests)

namespace
{
// Finishes after a number of updates, recording what happened to it.
class FCountdownAction : public FPendingLatentAction
{
public:
	// Log is kept by reference so the letters outlive the action. The string must itself outlive
	// the action, as the destructor still writes to it.
	FCountdownAction(int32 InFrames, const FLatentActionInfo& Info, std::string& InLog)
		: Frames(InFrames), Linkage(Info.Linkage), Function(Info.ExecutionFunction), Target(Info.CallbackTarget),
		  Log(InLog)
	{
	}
	~FCountdownAction() override { Log += "~"; }
	void UpdateOperation(FLatentResponse& Response) override
	{
		Log += "u";
		// Decrements first: a count of 3 gives 2, 1, 0 and finishes on the third update, while a
		// count of 1 finishes on the first.
		Response.FinishAndTriggerIf(--Frames <= 0, Function, Linkage, Target);
	}
	void NotifyObjectDestroyed() override { Log += "d"; }
	void NotifyActionAborted() override { Log += "a"; }
	int32 Frames;
	int32 Linkage;
	FName Function;
	FWeakObjectPtr Target;
	std::string& Log;
};

class FLatentActionTest : public ::testing::Test
{
protected:
	ULatentProbe* NewProbe()
	{
		ULatentProbe* Probe = NewObject<ULatentProbe>(GetTransientPackage());
		// Rooting keeps the probe alive through a collection until the test or the fixture's
		// destructor unroots it.
		Probe->AddToRoot();
		Rooted.push_back(Probe);
		return Probe;
	}
	~FLatentActionTest() override
	{
		// Some probes are collected by the test itself.
		for (const FWeakObjectPtr& Object : Rooted)
			if (UObject* Live = Object.GetEvenIfUnreachable())
				Live->RemoveFromRoot();
	}
	FLatentActionManager Manager;
	std::string Log;
	std::vector<FWeakObjectPtr> Rooted;
};

TEST_F(FLatentActionTest, StaysPendingThenCallsTheExecutionFunctionWithItsLinkage)
{
	ULatentProbe* Probe = NewProbe();
	const FLatentActionInfo Info(17, 3, "ExecuteUbergraph", Probe);
	// The manager takes over the action: nothing here deletes it, yet the log below ends with the
	// destructor's mark.
	Manager.AddNewAction(Probe, Info.UUID, new FCountdownAction(3, Info, Log));
	EXPECT_NE(Manager.FindExistingAction<FCountdownAction>(Probe, 3), nullptr);
	EXPECT_EQ(Manager.FindExistingAction<FCountdownAction>(Probe, 4), nullptr);
	// A null object processes the actions of every owner; passing an object, as the next test
	// does, names the one to process.
	Manager.ProcessLatentActions(nullptr, 0.1f);
	Manager.ProcessLatentActions(nullptr, 0.1f);
	EXPECT_TRUE(Probe->Links.empty());
	Manager.ProcessLatentActions(nullptr, 0.1f);
	EXPECT_EQ(Probe->Links, std::vector<int32>{17});
	EXPECT_EQ(Log, "uuu~");
	EXPECT_EQ(Manager.GetNumActionsForObject(Probe), 0);
	EXPECT_EQ(Manager.FindExistingAction<FCountdownAction>(Probe, 3), nullptr);
}

TEST_F(FLatentActionTest, ActionStartedFromALinkWaitsForTheNextFrame)
{
	ULatentProbe* Probe = NewProbe();
	const FLatentActionInfo Info(1, 9, "ExecuteUbergraph", Probe);
	// Links has one entry on the first call, so a second action with linkage 2 is added under the
	// same UUID 9. On the second call it has two entries and the chain stops.
	Probe->OnLink = [&] {
		// The callback restarts the same call site, as a looping graph would.
		if (Probe->Links.size() < 2)
			Manager.AddNewAction(Probe, Info.UUID, new FCountdownAction(1, FLatentActionInfo(2, 9, "ExecuteUbergraph", Probe), Log));
	};
	Manager.AddNewAction(Probe, Info.UUID, new FCountdownAction(1, Info, Log));
	Manager.ProcessLatentActions(nullptr, 0.1f);
	// Had the new action been updated in the same pass, Links would already hold 1 and 2.
	EXPECT_EQ(Probe->Links, std::vector<int32>{1});
	EXPECT_EQ(Manager.GetNumActionsForObject(Probe), 1);
	Manager.ProcessLatentActions(Probe, 0.1f);
	EXPECT_EQ(Probe->Links, (std::vector<int32>{1, 2}));
	EXPECT_EQ(Log, "u~u~");
}

TEST_F(FLatentActionTest, DeadTargetsAndBadLinksAreDropped)
{
	ULatentProbe* Doomed = NewProbe();
	ULatentProbe* Collected = NewProbe();
	ULatentProbe* Callback = NewProbe();
	ULatentProbe* Owner = NewProbe();
	std::string DoomedLog, CollectedLog, AbortLog, BadLog;
	// A count of 5 outlasts the two passes below, so these three actions end by owner death or
	// removal and never by finishing.
	Manager.AddNewAction(Doomed, 1, new FCountdownAction(5, FLatentActionInfo(1, 1, "ExecuteUbergraph", Doomed), DoomedLog));
	Manager.AddNewAction(Collected, 1, new FCountdownAction(5, FLatentActionInfo(1, 1, "ExecuteUbergraph", Collected), CollectedLog));
	Manager.AddNewAction(Owner, 1, new FCountdownAction(5, FLatentActionInfo(1, 1, "ExecuteUbergraph", Owner), AbortLog));
	// The owner lives but the link names a missing function, one with the wrong parameters, and a dead target.
	Manager.AddNewAction(Owner, 2, new FCountdownAction(1, FLatentActionInfo(5, 2, "Missing", Callback), BadLog));
	Manager.AddNewAction(Owner, 3, new FCountdownAction(1, FLatentActionInfo(6, 3, "WrongSignature", Callback), BadLog));
	Manager.AddNewAction(Owner, 4, new FCountdownAction(1, FLatentActionInfo(7, 4, "ExecuteUbergraph", Collected), BadLog));
	{
		FLogCapture Capture;
		Manager.ProcessLatentActions(nullptr, 0.1f);
		EXPECT_TRUE(Capture.Contains("no function Missing(int32)"));
		EXPECT_TRUE(Capture.Contains("no function WrongSignature(int32)"));
	}
	// Each of the three one-frame actions is updated once and then deleted, whatever becomes of
	// its link.
	EXPECT_EQ(BadLog, "u~u~u~");
	EXPECT_TRUE(Callback->Links.empty());

	// Doomed stays rooted and is only marked, while Collected also loses its root. Both must end
	// the same way.
	Doomed->MarkAsGarbage();
	Collected->RemoveFromRoot();
	Collected->MarkAsGarbage();
	CollectGarbage();
	Manager.ProcessLatentActions(nullptr, 0.1f);
	// The u comes from the first pass. In the second the dead owner is noticed before any update,
	// so the action is notified and deleted.
	EXPECT_EQ(DoomedLog, "ud~");
	EXPECT_EQ(CollectedLog, "ud~");
	EXPECT_EQ(Manager.GetNumActions(), 1);

	Manager.RemoveActionsForObject(Owner);
	// Two updates, then an abort instead of a destroyed notice, because the owner is still alive.
	EXPECT_EQ(AbortLog, "uua~");
	EXPECT_EQ(Manager.GetNumActions(), 0);
}
} // namespace
