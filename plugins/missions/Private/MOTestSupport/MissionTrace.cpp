/*
 * Records mission events as text lines and prints mission state for comparison. Bind() attaches a
 * listener to a manager's delegates, and its handlers format their arguments and pass them to
 * Record(). Code outside the listener uses Write(), which finds the log through the registry from
 * the object concerned. Both routes end in the same log after a single Bind(), so their entries
 * are interleaved in the order they happened.
 */
#include "MOTestSupport/MissionTrace.h"

#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "MOObjectiveNode.h"

#include <cstring>
#include <map>
#include <mutex>

IMPLEMENT_CLASS(UMOTraceListener, MissionObjectives)

namespace
{
// Shared by all listeners and emptied by ReleaseAll(). Logs serves Write(), while a listener keeps
// its own pointer for delegate events.
struct FTraceRegistry
{
	// By manager, and by world for objects outside any manager (the last manager bound in that world).
	std::map<const UObject*, FMissionEventLogPtr> Logs;
	TArray<UMOTraceListener*> Listeners;
};
FTraceRegistry& Registry()
{
	static FTraceRegistry R;
	return R;
}

// The manager a traced object reports into (itself or through its outers), null when outside one.
const UMOMissionsManager* ManagerOf(const UObject* Context)
{
	if (!Context)
		return nullptr;
	if (const UMOMissionsManager* Manager = Cast<UMOMissionsManager>(Context))
		return Manager;
	return Context->GetTypedOuter<UMOMissionsManager>();
}

FString DescribeList(const TArray<UMission*>& List)
{
	TArray<FString> Parts;
	for (const UMission* Mission : List)
		Parts.Add(UMOTraceListener::Describe(Mission));
	return "[" + FString::Join(Parts, ", ") + "]";
}
} // namespace

// Dynamic delegates call their targets through reflection, so a handler bound in Bind() must be
// listed here.
void UMOTraceListener::RegisterReflection(TClassBuilder<UMOTraceListener>& B)
{
	B.Function("OnStarted", &UMOTraceListener::OnStarted, FUNC_BlueprintCallable, {"Mission"});
	B.Function("OnEnded", &UMOTraceListener::OnEnded, FUNC_BlueprintCallable, {"Mission", "IsSuccesfull"});
	B.Function("OnLastActiveChanged", &UMOTraceListener::OnLastActiveChanged, FUNC_BlueprintCallable, {"Mission"});
	B.Function("OnChanged", &UMOTraceListener::OnChanged, FUNC_BlueprintCallable,
	           {"OngoingMissions", "SuccessfulMissions", "FailureMissions"});
	B.Function("OnNodeActivated", &UMOTraceListener::OnNodeActivated, FUNC_BlueprintCallable, {"Mission", "Node"});
	B.Function("OnObjectiveActivated", &UMOTraceListener::OnObjectiveActivated, FUNC_BlueprintCallable,
	           {"Mission", "Node"});
	B.Function("OnObjectiveCompleted", &UMOTraceListener::OnObjectiveCompleted, FUNC_BlueprintCallable,
	           {"Mission", "Node"});
	B.Function("OnRecovered", &UMOTraceListener::OnRecovered, FUNC_BlueprintCallable, {"Mission"});
}

// Manager must not be null. Binding a manager again redirects Write() to the new log, while the
// earlier listener goes on recording delegate events into its own.
UMOTraceListener* UMOTraceListener::Bind(UMOMissionsManager* Manager, FMissionEventLogPtr Log)
{
	UMOTraceListener* Listener = NewObject<UMOTraceListener>(GetTransientPackage());
	// The transient package does not keep its contents alive, so the listener is rooted until
	// ReleaseAll().
	Listener->AddToRoot();
	Listener->Log = Log;
	Registry().Listeners.Add(Listener);
	Registry().Logs[Manager] = Log;
	// Lets objects with no manager among their outers, such as a player controller, reach a log
	// through their world.
	if (const UWorld* World = Manager->GetWorld())
		Registry().Logs[World] = Log;
	Manager->OnMissionStarted.AddDynamic(Listener, &UMOTraceListener::OnStarted);
	Manager->OnMissionEnded.AddDynamic(Listener, &UMOTraceListener::OnEnded);
	Manager->OnLastActiveMissionChanged.AddDynamic(Listener, &UMOTraceListener::OnLastActiveChanged);
	Manager->OnMissionsChanged.AddDynamic(Listener, &UMOTraceListener::OnChanged);
	Manager->OnMissionNodeActivated.AddDynamic(Listener, &UMOTraceListener::OnNodeActivated);
	Manager->OnMissionObjectiveActivated.AddDynamic(Listener, &UMOTraceListener::OnObjectiveActivated);
	Manager->OnMissionObjectiveCompleted.AddDynamic(Listener, &UMOTraceListener::OnObjectiveCompleted);
	Manager->OnMissionRecovered.AddDynamic(Listener, &UMOTraceListener::OnRecovered);
	return Listener;
}

// The manager's own log wins over the world's, which matters when two managers live in one world.
// Returns null when neither has a log.
FMissionEventLogPtr UMOTraceListener::FindLog(const UObject* Context)
{
	if (!Context)
		return nullptr;
	const UMOMissionsManager* Manager = ManagerOf(Context);
	auto Found = Manager ? Registry().Logs.find(Manager) : Registry().Logs.end();
	if (Found == Registry().Logs.end())
		Found = Registry().Logs.find(Manager ? Manager->GetWorld() : Context->GetWorld());
	return Found == Registry().Logs.end() ? nullptr : Found->second;
}

// Entries are dropped when no log is found. Unlike Record(), this does not trigger a listener's
// Reaction.
void UMOTraceListener::Write(const UObject* Context, const FString& Entry)
{
	if (FMissionEventLogPtr Log = FindLog(Context))
		Log->Add(Entry);
}

// Clearing Logs makes later Write() calls do nothing until the next Bind().
void UMOTraceListener::ReleaseAll()
{
	for (UMOTraceListener* Listener : Registry().Listeners)
		Listener->RemoveFromRoot();
	Registry().Listeners.Reset();
	Registry().Logs.clear();
}

// Gives the short name used throughout the trace. A mission copy reads as template name, colon and
// ID, while a mission without a template falls through to its object name. Controllers and
// managers get fixed words, so entries do not vary with instance names.
FString UMOTraceListener::Describe(const UObject* Object)
{
	if (!Object)
		return "none";
	if (const UMission* Mission = Cast<UMission>(Object))
		if (Mission->MissionTemplate)
			return Mission->MissionTemplate->GetName() + ":" + Mission->MissionID.ToString();
	if (Object->IsA<APlayerController>())
		return "PC";
	if (Object->IsA<UMOMissionsManager>())
		return "Manager";
	return Object->GetName();
}

void UMOTraceListener::Record(const FString& Entry)
{
	// Logging comes first, so entries that the reaction causes appear after the event that set it
	// off.
	if (Log)
		Log->Add(Entry);
	if (Reaction)
		Reaction(Entry);
}

// Entries carry the name of the manager's delegate, not of the handler: OnStarted writes
// OnMissionStarted(...).
void UMOTraceListener::OnStarted(UMission* Mission)
{
	Record("OnMissionStarted(" + Describe(Mission) + ")");
}

void UMOTraceListener::OnEnded(UMission* Mission, bool IsSuccesfull)
{
	Record("OnMissionEnded(" + Describe(Mission) + ", " + (IsSuccesfull ? "true" : "false") + ")");
}

void UMOTraceListener::OnLastActiveChanged(UMission* Mission)
{
	Record("OnLastActiveMissionChanged(" + Describe(Mission) + ")");
}

// Lists print in their stored order, so an empty one shows as [] and a change of order shows up in
// the trace.
void UMOTraceListener::OnChanged(const TArray<UMission*>& Ongoing, const TArray<UMission*>& Successful,
                                 const TArray<UMission*>& Failure)
{
	Record("OnMissionsChanged(" + DescribeList(Ongoing) + ", " + DescribeList(Successful) + ", " +
	       DescribeList(Failure) + ")");
}

void UMOTraceListener::OnNodeActivated(UMission* Mission, UMOTextNode* Node)
{
	Record("OnMissionNodeActivated(" + Describe(Mission) + ", " + Describe(Node) + ")");
}

void UMOTraceListener::OnObjectiveActivated(UMission* Mission, UMOObjectiveNode* Node)
{
	Record("OnMissionObjectiveActivated(" + Describe(Mission) + ", " + Describe(Node) + ")");
}

void UMOTraceListener::OnObjectiveCompleted(UMission* Mission, UMOObjectiveNode* Node)
{
	Record("OnMissionObjectiveCompleted(" + Describe(Mission) + ", " + Describe(Node) + ")");
}

void UMOTraceListener::OnRecovered(UMission* Mission)
{
	Record("OnMissionRecovered(" + Describe(Mission) + ")");
}

namespace
{
// Walks depth first along ChildNodes. The Contains test ends loops and lists a node with several
// parents once; Out is both the result and the visited set.
void CollectNodes(UMOBaseNode* Node, TArray<UMOBaseNode*>& Out)
{
	if (!Node || Out.Contains(Node))
		return;
	Out.Add(Node);
	for (UMOBaseNode* Child : Node->ChildNodes)
		CollectNodes(Child, Out);
}

// Covers the nodes reachable from the root, then registry, active list and history. Flags print as
// 0 or 1.
FString DumpCopy(const UMission* Copy)
{
	if (!Copy)
		return "none\n";
	FString Out =
	    FString::Printf("%s %s state=%d\n", Copy->MissionTemplate ? *Copy->MissionTemplate->GetPathName() : "none",
	                    *Copy->MissionID.ToString(), int32(Copy->MissionState));
	TArray<UMOBaseNode*> Nodes;
	CollectNodes(Copy->MissionObjectivesRoot, Nodes);
	// Sorting makes the text independent of the walk order. The comparison is by character, so
	// Node10 comes before Node2.
	Nodes.Sort([](const UMOBaseNode* A, const UMOBaseNode* B) { return strcmp(*A->GetName(), *B->GetName()) < 0; });
	for (const UMOBaseNode* Node : Nodes)
	{
		const UMOObjectiveNode* Objective = Cast<UMOObjectiveNode>(Node);
		Out += FString::Printf("  %s active=%d", *Node->GetName(), int32(Node->bNodeIsActive));
		if (Objective)
			Out += FString::Printf(" completed=%d count=%d", int32(Objective->bIsObjectiveCompleted),
			                       Objective->CurrentRepetitionsCount);
		Out += "\n";
	}
	TArray<FString> Keys;
	// Pairs print as key=node name in the map's own order, unlike the sorted nodes above.
	for (const auto& Pair : Copy->RegisteredObjectives)
		Keys.Add(Pair.Key.ToString() + "=" + (Pair.Value ? Pair.Value->GetName() : FString("none")));
	Out += "  registry [" + FString::Join(Keys, ", ") + "]\n";
	// These two keep their stored order, repeats included, because the order of activation is part
	// of the state.
	TArray<FString> Active, History;
	for (const UMOTextNode* Node : Copy->CurrentlyActiveNodes)
		Active.Add(UMOTraceListener::Describe(Node));
	for (const UMOTextNode* Node : Copy->NodesHistory)
		History.Add(UMOTraceListener::Describe(Node));
	Out += "  active [" + FString::Join(Active, ", ") + "]\n";
	Out += "  history [" + FString::Join(History, ", ") + "]\n";
	return Out;
}
} // namespace

// Manager must not be null. The three headings print even when their lists are empty.
FString UMOTraceListener::DumpMissions(const UMOMissionsManager* Manager)
{
	FString Out;
	const std::pair<const char*, const TArray<UMission*>*> Lists[] = {{"ongoing", &Manager->OngoingMissions},
	                                                                  {"successful", &Manager->SuccessfulMissions},
	                                                                  {"failed", &Manager->FailureMissions}};
	for (const auto& [Label, List] : Lists)
	{
		Out += FString(Label) + ":\n";
		for (const UMission* Copy : *List)
			Out += DumpCopy(Copy);
	}
	return Out;
}
