// The recording fixture of missions: one ordered log per manager of every manager event, every companion event and
// every scripted action call of its missions (objects outside any manager write to the log of their world), with
// objects written by name: a running copy as "<asset>:<identifier>", a player controller as "PC", a manager as
// "Manager", null as "none".
#pragma once

#include "MOMissionsManager.h"

#include <functional>
#include <memory>

struct FMissionEventLog
{
	TArray<FString> Entries;
	void Add(const FString& Entry) { Entries.Add(Entry); }
	void Clear() { Entries.Reset(); }
};
using FMissionEventLogPtr = std::shared_ptr<FMissionEventLog>;

class UMOTraceListener : public UObject
{
	DECLARE_CLASS(UMOTraceListener, UObject)
	static void RegisterReflection(TClassBuilder<UMOTraceListener>& B);

	// A rooted listener bound to the manager's eight events; Log becomes the log of the manager, where the companion
	// objects and actions of its missions write too, and of its world for objects outside any manager.
	static UMOTraceListener* Bind(UMOMissionsManager* Manager, FMissionEventLogPtr Log);
	// The log of Context's manager, else of its world (null when none is bound).
	static FMissionEventLogPtr FindLog(const UObject* Context);
	static void Write(const UObject* Context, const FString& Entry);
	// Unroots the listeners and forgets the logs.
	static void ReleaseAll();
	static FString Describe(const UObject* Object);
	// The manager's three lists as text: per copy its template path, identifier and state, every node's active,
	// completed and count values (nodes by name), the registry keys, the active list and the history in order.
	// Activation times are left out: real time differs per peer.
	static FString DumpMissions(const UMOMissionsManager* Manager);

	void OnStarted(UMission* Mission);
	void OnEnded(UMission* Mission, bool IsSuccesfull);
	void OnLastActiveChanged(UMission* Mission);
	void OnChanged(const TArray<UMission*>& Ongoing, const TArray<UMission*>& Successful,
	               const TArray<UMission*>& Failure);
	void OnNodeActivated(UMission* Mission, UMOTextNode* Node);
	void OnObjectiveActivated(UMission* Mission, UMOObjectiveNode* Node);
	void OnObjectiveCompleted(UMission* Mission, UMOObjectiveNode* Node);
	void OnRecovered(UMission* Mission);

	// Runs after each recorded event, with the entry just written (not reflected).
	std::function<void(const FString& Entry)> Reaction;

private:
	void Record(const FString& Entry);
	FMissionEventLogPtr Log;
};
