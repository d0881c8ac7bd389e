// USMTraceListener: a listener bound by name to every delegate of a state-machine instance; each call appends
// "<Prefix>.<Delegate>(...)" to an event log. Tests, benchmarks and the sample use it through
// FSMGraphBuilder::BindDelegates.
#pragma once

#include "SMTestSupport/SMGraphBuilder.h"

class USMTraceListener : public UObject
{
	DECLARE_CLASS(USMTraceListener, UObject)
	static void RegisterReflection(TClassBuilder<USMTraceListener>& B);

	// A rooted listener bound to Instance's delegates; released by ReleaseAll.
	static USMTraceListener* Bind(USMInstance* Instance, FSMEventLogPtr Log, const FString& Prefix);
	// Unroots every listener made by Bind.
	static void ReleaseAll();

	void OnInitialized(USMInstance* Instance) { Record(Instance, ".InitializedEvent"); }
	void OnStarted(USMInstance* Instance) { Record(Instance, ".StartedEvent"); }
	void OnUpdated(USMInstance* Instance, float DeltaSeconds);
	void OnStopped(USMInstance* Instance) { Record(Instance, ".StoppedEvent"); }
	void OnShutdown(USMInstance* Instance) { Record(Instance, ".ShutdownEvent"); }
	void OnTransitionTaken(USMInstance* Instance, FSMTransitionInfo Transition);
	void OnStateChanged(USMInstance* Instance, FSMStateInfo NewState, FSMStateInfo PreviousState);
	void OnStateStarted(USMInstance* Instance, FSMStateInfo State);

	// Runs after each recorded call, with the entry just appended (not reflected).
	std::function<void(USMInstance*, const FString&)> Reaction;

private:
	void Record(USMInstance* Instance, const FString& What);
	FSMEventLogPtr Log;
	FString Prefix;
};
