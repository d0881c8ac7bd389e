/*
 * Runs an asynchronous action the way a Blueprint node would and logs which of its events fire,
 * and when. Start hangs a recorder object on each multicast delegate property of the action, then
 * activates it. The recorders append to a list shared with the node, which RunUntilEvent and
 * Describe read.
 */
#include "Testing/AsyncActionNode.h"

#include "Engine/Engine.h"
#include "Kismet/BlueprintAsyncActionBase.h"
#include "Testing/TestEngine.h"
#include "UObject/ClassBuilder.h"
#include "UObject/SparseDelegate.h"
#include "UObject/Struct.h"

// One per bound event: the event's listener, logging into its node's list.
class UAsyncActionEventRecorder : public UObject
{
	DECLARE_CLASS(UAsyncActionEventRecorder, UObject)
	static void RegisterReflection(TClassBuilder<UAsyncActionEventRecorder>& B)
	{
		B.Function("Record", &UAsyncActionEventRecorder::Record, FUNC_BlueprintCallable, {});
	}
	void Record()
	{
		// The list is held weakly: an event that fires after the node is gone finds no list and
		// records nothing.
		if (std::shared_ptr<TArray<FAsyncActionEvent>> Log = Events.lock())
			Log->Add({Event, Action, GFrameCounter});
	}

	std::weak_ptr<TArray<FAsyncActionEvent>> Events;
	FName Event;
	FString Action;
};

IMPLEMENT_CLASS(UAsyncActionEventRecorder, Testing)

FAsyncActionNode::FAsyncActionNode() : Events(std::make_shared<TArray<FAsyncActionEvent>>()) {}

FAsyncActionNode::~FAsyncActionNode()
{
	for (UObject* Recorder : Recorders)
		Recorder->RemoveFromRoot();
}

TArray<FName> FAsyncActionNode::GetOutputEvents(const UClass* Class)
{
	TArray<FName> Names;
	for (const FMulticastDelegateProperty* Property : TFieldRange<FMulticastDelegateProperty>(Class))
		Names.Add(Property->GetFName());
	return Names;
}

bool FAsyncActionNode::Start(const std::function<UBlueprintAsyncActionBase*()>& Factory)
{
	UBlueprintAsyncActionBase* Action = Factory ? Factory() : nullptr;
	if (!Action)
		return false;
	ActionName = Action->GetName();
	for (const FName Event : GetOutputEvents(Action->GetClass()))
	{
		UAsyncActionEventRecorder* Recorder = NewObject<UAsyncActionEventRecorder>(GetTransientPackage());
		// The node is a plain C++ object, so its array does not keep recorders alive through a
		// collection; the root set does, until the node's destructor.
		Recorder->AddToRoot();
		Recorder->Events = Events;
		Recorder->Event = Event;
		Recorder->Action = ActionName;
		Recorders.Add(Recorder);
		FMulticastDelegateRef::Find(Action, Event).Add(Recorder, "Record");
	}
	// Taken after binding and before Activate, so an event broadcast inside Activate is logged and
	// described as "@0". Activation in frame 100 and an event in frame 107 give "@7".
	ActivationFrame = GFrameCounter;
	Action->Activate();
	return true;
}

bool FAsyncActionNode::RunUntilEvent(FTestEngine& Engine, int32 MaxFrames)
{
	const auto Recorded = [this]
	{
		// A second Start adds to the same list, so entries of earlier actions are passed over by
		// name.
		for (const FAsyncActionEvent& Entry : *Events)
			if (Entry.Action == ActionName)
				return true;
		return false;
	};
	return Engine.PumpUntil(Recorded, MaxFrames);
}

TArray<FString> FAsyncActionNode::Describe() const
{
	TArray<FString> Out;
	for (const FAsyncActionEvent& Entry : *Events)
		Out.Add(Entry.Event.ToString() + "@" + FString::FromInt(int32(Entry.Frame - ActivationFrame)));
	return Out;
}
