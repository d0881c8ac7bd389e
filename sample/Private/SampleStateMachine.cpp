#include "SampleStateMachine.h"

#include "Engine/Engine.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "SMState.h"
#include "SMTestSupport/SMGraphBuilder.h"
#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"

#include <cstdio>

namespace
{
int32 GFrame = 0;
int32 GChanges = 0;

// Somebody stands at the door during these frames.
bool IsSomeoneNear()
{
	return (GFrame >= 20 && GFrame < 60) || (GFrame >= 170 && GFrame < 175) || GFrame >= 270;
}
} // namespace

// Prints the door's state changes; bound by name to the instance's delegate.
class USampleDoorListener : public UObject
{
	DECLARE_CLASS(USampleDoorListener, UObject)
	static void RegisterReflection(TClassBuilder<USampleDoorListener>& B)
	{
		B.Function("OnStateChanged", &USampleDoorListener::OnStateChanged, FUNC_None, {"Instance", "NewState", "PreviousState"});
	}
	void OnStateChanged(USMInstance* Instance, FSMStateInfo NewState, FSMStateInfo PreviousState)
	{
		// Only entries: leaving the last state on stop reports no new state.
		if (NewState.NodeName.IsEmpty())
			return;
		++GChanges;
		std::printf("  frame %3d: %s -> %s\n", GFrame, PreviousState.NodeName.IsEmpty() ? "(start)" : *PreviousState.NodeName,
			*NewState.NodeName);
	}
};
IMPLEMENT_CLASS(USampleDoorListener, DormikSample)

namespace
{
// Closed -> Opening -> Open -> (a conduit checking the doorway) -> Closing -> Closed; a closing door reopens for
// anybody who arrives.
UClass* BuildDoorClass()
{
	FSMGraphBuilder G("SampleDoor");
	const auto Closed = G.State("Closed");
	const auto Opening = G.State("Opening");
	const auto Open = G.State("Open");
	const auto CheckDoorway = G.Conduit("CheckDoorway", FSMGraphBuilder::Root, [](USMInstance*) { return !IsSomeoneNear(); }, true);
	const auto Closing = G.State("Closing");
	auto TimeIn = [&G](FSMGraphBuilder::FNodeId State, float Seconds) {
		const FName Property = G.GetPropertyName(State);
		return [Property, Seconds](USMInstance* Instance) {
			return FSMGraphBuilder::FindByName<FSMState_Base>(Instance, Property)->TimeInState >= Seconds;
		};
	};
	G.Transition(Closed, Opening, 0, [](USMInstance*) { return IsSomeoneNear(); });
	G.Transition(Opening, Open, 0, TimeIn(Opening, 0.5f));
	G.Transition(Open, CheckDoorway, 0, TimeIn(Open, 1.0f));
	G.Transition(CheckDoorway, Closing);
	G.Transition(Closing, Opening, 0, [](USMInstance*) { return IsSomeoneNear(); });
	G.Transition(Closing, Closed, 1, TimeIn(Closing, 0.5f));
	return G.Build();
}
} // namespace

int32 RunSampleStateMachine(int32 Frames)
{
	GFrame = GChanges = 0;
	UEngine* Engine = UEngine::CreateEngine();
	UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, "DoorMap");
	World->InitializeActorsForPlay();
	World->BeginPlay();
	AActor* Door = World->SpawnActor(AActor::StaticClass());

	USMInstance* Machine = NewObject<USMInstance>(Door, BuildDoorClass());
	USampleDoorListener* Listener = NewObject<USampleDoorListener>(GetTransientPackage());
	Listener->AddToRoot();
	Machine->OnStateMachineStateChangedEvent.AddDynamic(Listener, &USampleDoorListener::OnStateChanged);
	Machine->Initialize(Door);
	Machine->Start();
	// The instance ticks itself with the world's frames.
	for (GFrame = 1; GFrame <= Frames; ++GFrame)
		Engine->Tick(1.0f / 60.0f);

	Machine->Shutdown();
	Listener->RemoveFromRoot();
	World->CleanupWorld(true, true);
	World->DestroyWorld(true);
	UEngine::ShutdownEngine();
	CollectGarbage();
	return GChanges;
}
