// FAsyncActionNode: what a Blueprint node of an asynchronous action does, for tests. It calls the factory, binds
// every output event of the action (its dynamic multicast members, in declaration order) to a recorder that logs
// the event, the action and the engine's frame counter, and activates the action. It keeps no reference to the
// action, so the action lives exactly as long as the game would keep it.
#pragma once

#include "Core/Array.h"
#include "Core/Name.h"
#include "Core/String.h"

#include <functional>
#include <memory>

class FTestEngine;
class UBlueprintAsyncActionBase;
class UClass;
class UObject;

struct FAsyncActionEvent
{
	FName Event;
	FString Action;
	uint64 Frame = 0;
};

class FAsyncActionNode
{
public:
	FAsyncActionNode();
	~FAsyncActionNode();
	FAsyncActionNode(const FAsyncActionNode&) = delete;
	FAsyncActionNode& operator=(const FAsyncActionNode&) = delete;

	// Runs the factory; a null action is a refusal and binds nothing. Otherwise binds and activates, and answers
	// the action's name (the key of its events in the log) with the frame it was activated in.
	bool Start(const std::function<UBlueprintAsyncActionBase*()>& Factory);
	FString GetActionName() const { return ActionName; }
	uint64 GetActivationFrame() const { return ActivationFrame; }

	// The output events of a class, in declaration order.
	static TArray<FName> GetOutputEvents(const UClass* Class);

	// Everything recorded by this node, in order.
	const TArray<FAsyncActionEvent>& GetEvents() const { return *Events; }
	// Frames until this node's action recorded an event or MaxFrames ran; false when none came.
	bool RunUntilEvent(FTestEngine& Engine, int32 MaxFrames);
	// "OnCompleted@7" entries, frames counted from activation.
	TArray<FString> Describe() const;

private:
	std::shared_ptr<TArray<FAsyncActionEvent>> Events;
	TArray<UObject*> Recorders;
	FString ActionName;
	uint64 ActivationFrame = 0;
};
