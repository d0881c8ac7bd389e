/*
 * Turns an instance's state machine events into text entries, so that a test can check which
 * events fired and in what order. Bind creates a listener, roots it and subscribes it to the
 * instance's events. The handlers here format their arguments and pass the text to Record, which
 * adds the prefix, writes to the log and then calls the reaction. ReleaseAll ends the rooting of
 * every listener bound since the last release.
 */
#include "SMTestSupport/SMTraceListener.h"

#include "SMStateInfo.h"
#include "UObject/WeakObjectPtr.h"

namespace
{
// Weak entries keep no listener alive; the rooting done in Bind does that.
TArray<TWeakObjectPtr<USMTraceListener>>& Listeners()
{
	static TArray<TWeakObjectPtr<USMTraceListener>> List;
	return List;
}

FString NameOf(const FSMInfo_Base& Info)
{
	return Info.NodeName.Len() ? Info.NodeName : FString("null");
}
} // namespace

// AddDynamic binds by function name, so a handler subscribed in Bind must also be registered here.
void USMTraceListener::RegisterReflection(TClassBuilder<USMTraceListener>& B)
{
	B.Function("OnInitialized", &USMTraceListener::OnInitialized, FUNC_None, {"Instance"});
	B.Function("OnStarted", &USMTraceListener::OnStarted, FUNC_None, {"Instance"});
	B.Function("OnUpdated", &USMTraceListener::OnUpdated, FUNC_None, {"Instance", "DeltaSeconds"});
	B.Function("OnStopped", &USMTraceListener::OnStopped, FUNC_None, {"Instance"});
	B.Function("OnShutdown", &USMTraceListener::OnShutdown, FUNC_None, {"Instance"});
	B.Function("OnTransitionTaken", &USMTraceListener::OnTransitionTaken, FUNC_None, {"Instance", "Transition"});
	B.Function("OnStateChanged", &USMTraceListener::OnStateChanged, FUNC_None, {"Instance", "NewState", "PreviousState"});
	B.Function("OnStateStarted", &USMTraceListener::OnStateStarted, FUNC_None, {"Instance", "State"});
}

USMTraceListener* USMTraceListener::Bind(USMInstance* Instance, FSMEventLogPtr InLog, const FString& InPrefix)
{
	USMTraceListener* Listener = NewObject<USMTraceListener>(GetTransientPackage());
	Listener->AddToRoot();
	Listener->Log = std::move(InLog);
	Listener->Prefix = InPrefix;
	Listeners().Add(Listener);
	// Instance must not be null. Log and prefix are already set, so even the first event is
	// recorded in full.
	Instance->OnStateMachineInitializedEvent.AddDynamic(Listener, &USMTraceListener::OnInitialized);
	Instance->OnStateMachineStartedEvent.AddDynamic(Listener, &USMTraceListener::OnStarted);
	Instance->OnStateMachineUpdatedEvent.AddDynamic(Listener, &USMTraceListener::OnUpdated);
	Instance->OnStateMachineStoppedEvent.AddDynamic(Listener, &USMTraceListener::OnStopped);
	Instance->OnStateMachineShutdownEvent.AddDynamic(Listener, &USMTraceListener::OnShutdown);
	Instance->OnStateMachineTransitionTakenEvent.AddDynamic(Listener, &USMTraceListener::OnTransitionTaken);
	Instance->OnStateMachineStateChangedEvent.AddDynamic(Listener, &USMTraceListener::OnStateChanged);
	Instance->OnStateMachineStateStartedEvent.AddDynamic(Listener, &USMTraceListener::OnStateStarted);
	return Listener;
}

void USMTraceListener::ReleaseAll()
{
	// A listener that is already gone yields null and is skipped. Unrooting destroys nothing
	// itself; it lets garbage collection take the object.
	for (const TWeakObjectPtr<USMTraceListener>& Weak : Listeners())
		if (USMTraceListener* Listener = Weak.Get())
			Listener->RemoveFromRoot();
	Listeners().Reset();
}

// Prefix "A" and ".UpdatedEvent(0.50)" give "A.UpdatedEvent(0.50)". The log is written first, so a
// reaction already finds the entry there. Either may be unset.
void USMTraceListener::Record(USMInstance* Instance, const FString& What)
{
	const FString Entry = Prefix + What;
	if (Log)
		Log->Add(Entry);
	if (Reaction)
		Reaction(Instance, Entry);
}

void USMTraceListener::OnUpdated(USMInstance* Instance, float DeltaSeconds)
{
	Record(Instance, FString::Printf(".UpdatedEvent(%.2f)", DeltaSeconds));
}

void USMTraceListener::OnTransitionTaken(USMInstance* Instance, FSMTransitionInfo Transition)
{
	Record(Instance, ".TransitionTakenEvent(" + NameOf(Transition) + ")");
}

void USMTraceListener::OnStateChanged(USMInstance* Instance, FSMStateInfo NewState, FSMStateInfo PreviousState)
{
	// The new state comes first: going from Idle to Run gives ".StateChangedEvent(Run<-Idle)", and
	// an empty name prints as "null".
	Record(Instance, ".StateChangedEvent(" + NameOf(NewState) + "<-" + NameOf(PreviousState) + ")");
}

void USMTraceListener::OnStateStarted(USMInstance* Instance, FSMStateInfo State)
{
	Record(Instance, ".StateStartedEvent(" + NameOf(State) + ")");
}

IMPLEMENT_CLASS(USMTraceListener, SMSystem)
