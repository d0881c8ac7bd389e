#include "SampleStateMachine.h"

#include "Engine/Engine.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "SMExtendedGraphPropertyHelpers.h"
#include "SMState.h"
#include "SMStateInstance.h"
#include "SMStateMachineInstance.h"
#include "SMTestSupport/SMGraphBuilder.h"
#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ScriptClassBuilder.h"

#include <cstdio>

namespace
{
int32 GFrame = 0;
int32 GChanges = 0;
// The frame at which the game switches the door from outside.
constexpr int32 SwitchFrame = 205;

// Somebody stands at the door during these frames.
bool IsSomeoneNear()
{
	return (GFrame >= 20 && GFrame < 60) || (GFrame >= 170 && GFrame < 175) || GFrame >= 270;
}

// "Root.Open.Held": the qualified name of the door's innermost current state.
FString ActivePath(USMInstance* Instance)
{
	FSMStateInfo Info;
	bool bFound = false;
	Instance->TryGetNestedActiveState(Info, bFound);
	if (!bFound)
		return "(none)";
	FString Path;
	for (const FSMNode_Base* Node = Info.Node; Node; Node = Node->GetOwnerNode())
		Path = Path.IsEmpty() ? Node->NodeName : Node->NodeName + "." + Path;
	return Path;
}
} // namespace

// Prints the door's transitions and state changes; bound by name to the instance's delegates.
class USampleDoorListener : public UObject
{
	DECLARE_CLASS(USampleDoorListener, UObject)
	static void RegisterReflection(TClassBuilder<USampleDoorListener>& B)
	{
		B.Function("OnStateChanged", &USampleDoorListener::OnStateChanged, FUNC_None,
		           {"Instance", "NewState", "PreviousState"});
		B.Function("OnTransition", &USampleDoorListener::OnTransition, FUNC_None, {"Instance", "Transition"});
	}
	void OnStateChanged(USMInstance* Instance, FSMStateInfo NewState, FSMStateInfo PreviousState)
	{
		// Entries of states at every depth; leaving a machine's last state reports no new state.
		if (NewState.NodeName.IsEmpty())
			return;
		++GChanges;
		std::printf("  frame %3d: %s -> %s, now at %s\n", GFrame,
		            PreviousState.NodeName.IsEmpty() ? "(start)" : *PreviousState.NodeName, *NewState.NodeName,
		            *ActivePath(Instance));
	}
	void OnTransition(USMInstance* Instance, FSMTransitionInfo Transition)
	{
		std::printf("  frame %3d: %s\n", GFrame, *Transition.ToString());
	}
};
IMPLEMENT_CLASS(USampleDoorListener, DormikSample)

namespace
{
// The door actor's description, which the Open state's status line shows.
UClass* BuildDoorActorClass()
{
	TScriptClassBuilder<UBlueprintGeneratedClass> B("/Game/Sample/SampleDoorActor.SampleDoorActor_C",
	                                                AActor::StaticClass());
	B.AddFunction<FText()>("Describe", {},
	                       [](UObject*)
	                       {
		                       return FText::FromString(FString::Printf(
		                           "door on frame %d, %s", GFrame, IsSomeoneNear() ? "someone near" : "nobody near"));
	                       });
	return B.Build();
}

// Closed -> Opening -> Open (a machine: Swinging, then Held) -> (a conduit checking the doorway) -> Closing ->
// Closed; a closing door reopens for anybody who arrives. Open's node instance has a text graph property whose
// graph turns the door actor into a status line.
UClass* BuildDoorClass()
{
	const FGuid StatusGraph(0x5A3D1E00, 1, 0, 0);
	const FGuid OpenTemplate(0x5A3D1E00, 2, 0, 0);
	UClass* OpenNode = FSMGraphBuilder::MakeNodeClass(
	    "SampleOpenNode", USMStateMachineInstance::StaticClass(), nullptr,
	    [StatusGraph](FSMGraphBuilder::FNodeClassBuilder& C)
	    {
		    FSMGraphBuilder::GraphPropertyMember<FSMTextGraphProperty>(C, "Status", StatusGraph, FGuid());
		    C.AddFunction<void()>("OnStateBegin", {},
		                          [](UObject* Self)
		                          {
			                          FText Status;
			                          USMExtendedGraphPropertyHelpers::BreakTextGraphProperty(
			                              *FSMGraphBuilder::FindByName<FSMTextGraphProperty>(Self, "Status"), Status);
			                          std::printf("  frame %3d: Open begins, status: %s\n", GFrame, *Status.ToString());
		                          });
	    });

	FSMGraphBuilder G("SampleDoor");
	const auto Closed = G.State("Closed");
	const auto Opening = G.State("Opening");
	const auto Open = G.StateMachine("Open");
	const auto Swinging = G.State("Swinging", Open);
	const auto Held = G.State("Held", Open);
	const auto CheckDoorway = G.Conduit(
	    "CheckDoorway", FSMGraphBuilder::Root, [](USMInstance*) { return !IsSomeoneNear(); }, true);
	const auto Closing = G.State("Closing");
	auto TimeIn = [&G](FSMGraphBuilder::FNodeId State, float Seconds)
	{
		const FName Property = G.GetPropertyName(State);
		return [Property, Seconds](USMInstance* Instance)
		{ return FSMGraphBuilder::FindByName<FSMState_Base>(Instance, Property)->TimeInState >= Seconds; };
	};
	G.Transition(Closed, Opening, 0, [](USMInstance*) { return IsSomeoneNear(); });
	G.Transition(Opening, Open, 0, TimeIn(Opening, 0.5f));
	G.Transition(Swinging, Held, 0, TimeIn(Swinging, 0.25f));
	G.Transition(Open, CheckDoorway, 0, TimeIn(Open, 1.0f));
	G.Transition(CheckDoorway, Closing);
	G.Transition(Closing, Opening, 0, [](USMInstance*) { return IsSomeoneNear(); });
	G.Transition(Closing, Closed, 1, TimeIn(Closing, 0.5f));

	G.NodeClass(Open, OpenNode);
	G.Template("OpenTemplate", OpenNode,
	           [OpenTemplate](UObject* T) { static_cast<USMNodeInstance*>(T)->TemplateGuid = OpenTemplate; });
	G.Configure(Open, [](FSMNode_Base& N) { N.TemplateName = "OpenTemplate"; });
	// The status line's graph, evaluated when Open starts.
	G.TemplateGraphProperty(Open, OpenTemplate, StatusGraph);
	const FName OpenProperty = G.GetPropertyName(Open);
	G.GraphPropertyHandler(Open, StatusGraph,
	                       [OpenProperty](USMInstance* Self)
	                       {
		                       USMNodeInstance* Node =
		                           FSMGraphBuilder::FindByName<FSMStateMachine>(Self, OpenProperty)->NodeInstance;
		                       FSMGraphBuilder::FindByName<FSMTextGraphProperty>(Node, "Status")->Result =
		                           USMExtendedGraphPropertyHelpers::ObjectToText(Self->GetContext(), "Describe");
	                       });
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
	AActor* Door = World->SpawnActor(BuildDoorActorClass());

	USMInstance* Machine = NewObject<USMInstance>(Door, BuildDoorClass());
	USampleDoorListener* Listener = NewObject<USampleDoorListener>(GetTransientPackage());
	Listener->AddToRoot();
	Machine->OnStateMachineStateChangedEvent.AddDynamic(Listener, &USampleDoorListener::OnStateChanged);
	Machine->OnStateMachineTransitionTakenEvent.AddDynamic(Listener, &USampleDoorListener::OnTransition);
	// Built on the engine's pool; the game starts the door when the build has finished.
	Machine->InitializeAsync(
	    Door,
	    USMInstance::FOnInitializeAsyncComplete::CreateLambda(
	        [](USMInstance* Done)
	        {
		        std::printf(
		            "  frame %3d: the door's graph was built on the engine's pool and finished on the game thread\n",
		            GFrame);
		        Done->Start();
	        }));
	// The instance ticks itself with the world's frames.
	for (GFrame = 1; GFrame <= Frames; ++GFrame)
	{
		if (GFrame == SwitchFrame)
		{
			const FString Before = ActivePath(Machine);
			Machine->SwitchActiveStateByQualifiedName("Root.Open.Held", true);
			std::printf("  frame %3d: the game switches the door to Root.Open.Held: %s -> %s\n", GFrame, *Before,
			            *ActivePath(Machine));
		}
		Engine->Tick(1.0f / 60.0f);
	}

	Machine->Shutdown();
	Listener->RemoveFromRoot();
	World->CleanupWorld(true, true);
	World->DestroyWorld(true);
	UEngine::ShutdownEngine();
	CollectGarbage();
	return GChanges;
}
