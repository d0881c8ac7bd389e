/*
 * Turns short text chains such as "A -> B:obj(Apple x2) -> end(success)" into mission objects.
 * Graph() parses chains into node specs, and the other setters add names, variables, reactions and
 * callbacks to the same state; the graph becomes objects only in Build(), which makes classes,
 * mission, nodes and links in that order. The companion and action classes made here write their
 * calls to the trace log. Built missions and new objective assets are rooted and registered by
 * path until ReleaseAll() lets go of them.
 */
#include "MOTestSupport/MissionBuilder.h"

#include "GameFramework/PlayerController.h"
#include "MOMissionNode.h"
#include "UObject/AssetRegistry.h"
#include "UObject/ScriptClassBuilder.h"

#include <map>
#include <string>
#include <vector>

namespace
{
// What Register() has handed out so far, so that ReleaseAll() can undo both the rooting and the
// registration.
struct FBuiltAssets
{
	TArray<UObject*> Rooted;
	TArray<FString> Paths;
};
FBuiltAssets& Built()
{
	static FBuiltAssets B;
	return B;
}

// Rooting keeps the garbage collector from taking an object that only raw pointers refer to. The
// registry callback captures the path instead of the pointer and looks the object up when it is
// asked.
void Register(UObject* Object)
{
	Object->AddToRoot();
	Built().Rooted.Add(Object);
	const FString Path = Object->GetPathName();
	Built().Paths.Add(Path);
	FAssetRegistry::RegisterAsset(Path, [Path](const FString&) { return StaticFindObject(nullptr, nullptr, Path); });
}

std::string Trim(const std::string& S)
{
	const size_t B = S.find_first_not_of(" \t");
	if (B == std::string::npos)
		return {};
	// For " ab " the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
	return S.substr(B, S.find_last_not_of(" \t") - B + 1);
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty string gives one empty part.
// Brackets and quotes have no meaning here, so a comma inside a title ends that option.
std::vector<std::string> SplitOn(const std::string& S, const std::string& Delim)
{
	std::vector<std::string> Parts;
	size_t Start = 0;
	while (true)
	{
		const size_t At = S.find(Delim, Start);
		Parts.push_back(Trim(S.substr(Start, At == std::string::npos ? std::string::npos : At - Start)));
		if (At == std::string::npos)
			return Parts;
		Start = At + Delim.size();
	}
}

const char* ReasonName(EMOScriptedTriggerReason Reason)
{
	switch (Reason)
	{
	case EMOScriptedTriggerReason::NodeActivated:
		return "NodeActivated";
	case EMOScriptedTriggerReason::ObjectiveCompleted:
		return "ObjectiveCompleted";
	default:
		return "None";
	}
}
} // namespace

// Plain data for one node, so that later chains can still add options and children before Build()
// creates the object.
struct FMissionBuilder::FNodeSpec
{
	enum class EKind
	{
		Text,
		Objective,
		End,
		// Creates no object; its neighbours get a null entry in their link arrays instead.
		Null,
		Base,
	};
	EKind Kind = EKind::Text;
	std::string Name;
	std::string Title;
	// The value "-" means an objective node without an asset.
	std::string ObjectiveID;
	int32 Repetitions = 1;
	EMissionState EndState = EMissionState::None;
	std::vector<std::string> ActivationActions;
	std::vector<std::string> DoneActions;
	bool bForce = false;
	bool bAny = false;
	// Indices into FState::Nodes, which stay valid when that vector reallocates.
	std::vector<int32> Children;
};

struct FMissionBuilder::FState
{
	FString Name;
	std::vector<FNodeSpec> Nodes;
	// Null and base entries are not listed, so a later chain cannot refer back to one.
	std::map<std::string, int32> ByName;
	FString CompanionName;
	// The bool of a pair decides whether the property gets CPF_SaveGame.
	TArray<TPair<FName, bool>> MissionVariables;
	TArray<TPair<FName, bool>> CompanionVariables;
	TArray<TPair<FName, bool>> ObjectiveVariables;
	// Shared with the action class built from it, whose function may run after the builder is
	// gone. A reaction added after Build() is still found, because the lookup happens when the
	// action executes.
	std::shared_ptr<std::map<std::string, FActionReaction>> Reactions =
	    std::make_shared<std::map<std::string, FActionReaction>>();
	TArray<std::function<void(UMission*)>> Configurations;
	int32 Anonymous = 0;

	int32 Parse(const std::string& Text);
	void ApplyOption(FNodeSpec& Spec, const std::string& Option);
};

// Empty options are skipped, which lets Parse() blank out the objective's first option. An unknown
// word trips the check, so a typing error does not pass unnoticed.
void FMissionBuilder::FState::ApplyOption(FNodeSpec& Spec, const std::string& Option)
{
	if (Option.empty())
		return;
	// A digit or minus must follow the x: "x3" sets 3 repetitions and "x-1" sets -1.
	if (Option[0] == 'x' && Option.size() > 1 && (isdigit(Option[1]) || Option[1] == '-'))
		Spec.Repetitions = std::stoi(Option.substr(1));
	else if (Option.rfind("act:", 0) == 0)
		Spec.ActivationActions.push_back(Trim(Option.substr(4)));
	else if (Option.rfind("done:", 0) == 0)
		Spec.DoneActions.push_back(Trim(Option.substr(5)));
	else if (Option.rfind("title:", 0) == 0)
		Spec.Title = Trim(Option.substr(6));
	else if (Option == "force")
		Spec.bForce = true;
	else if (Option == "any")
		Spec.bAny = true;
	else if (Option == "success")
		Spec.EndState = EMissionState::Successful;
	else if (Option == "failure")
		Spec.EndState = EMissionState::Failure;
	else if (Option == "none")
		Spec.EndState = EMissionState::None;
	else
		checkf(false, "unknown mission builder option");
}

// Returns the index of the node that one chain part names, adding it on first mention. A part
// reads name:kind(options), where name, kind and options may be left out in the ways handled
// below.
int32 FMissionBuilder::FState::Parse(const std::string& Text)
{
	if (Text == "null" || Text == "base")
	{
		FNodeSpec Spec;
		Spec.Kind = Text == "null" ? FNodeSpec::EKind::Null : FNodeSpec::EKind::Base;
		// Null and base entries draw on the same counter, so "null" followed by "base" gives Base0
		// and Base1.
		Spec.Name = "Base" + std::to_string(Anonymous++);
		Nodes.push_back(Spec);
		return int32(Nodes.size()) - 1;
	}
	std::string Head = Text;
	std::string Options;
	const size_t Open = Text.find('(');
	if (Open != std::string::npos)
	{
		Head = Trim(Text.substr(0, Open));
		// For "B(x2)" the brackets are at 1 and 4, so 4 - 1 - 1 = 2 characters are taken.
		Options = Text.substr(Open + 1, Text.rfind(')') - Open - 1);
	}
	// Without a colon the word is both name and kind. A kind other than obj or end leaves a text
	// node, so plain "A" is a text node called A.
	std::string Name = Head;
	std::string Kind = Head;
	const size_t Colon = Head.find(':');
	if (Colon != std::string::npos)
	{
		Name = Trim(Head.substr(0, Colon));
		Kind = Trim(Head.substr(Colon + 1));
	}
	std::vector<std::string> Opts = Options.empty() ? std::vector<std::string>() : SplitOn(Options, ",");
	FNodeSpec Fresh;
	if (Kind == "obj")
	{
		Fresh.Kind = FNodeSpec::EKind::Objective;
		// The first word names the objective asset.
		std::string First = Opts.empty() ? "-" : Opts[0];
		const size_t Space = First.find(' ');
		// "Find:obj(Apple x3, done:Cheer)" gives the asset Apple here. The rest of that first
		// option, "x3", goes back into Opts[0] and is applied below like any other.
		Fresh.ObjectiveID = First.substr(0, Space);
		Opts[0] = Space == std::string::npos ? std::string() : Trim(First.substr(Space + 1));
		if (Colon == std::string::npos)
			Name = Fresh.ObjectiveID;
	}
	else if (Kind == "end")
	{
		Fresh.Kind = FNodeSpec::EKind::End;
		// Unnamed end nodes share this name and are therefore one node across all chains.
		if (Colon == std::string::npos)
			Name = "End";
	}
	// Fresh is dropped when the name is known, so the first mention fixes kind and asset. Options
	// of later mentions still apply to the stored node.
	auto Found = ByName.find(Name);
	int32 Index;
	if (Found == ByName.end())
	{
		Fresh.Name = Name;
		Nodes.push_back(Fresh);
		Index = int32(Nodes.size()) - 1;
		ByName[Name] = Index;
	}
	else
		Index = Found->second;
	for (const std::string& Option : Opts)
		ApplyOption(Nodes[Index], Option);
	return Index;
}

FMissionBuilder::FMissionBuilder(const FString& Name) : State(std::make_shared<FState>())
{
	State->Name = Name;
}

// Previous starts empty on each call, so separate chains are joined only by node names they share.
// The first part ever parsed becomes the mission root in Build().
FMissionBuilder& FMissionBuilder::Graph(const FString& Chain)
{
	int32 Previous = INDEX_NONE;
	for (const std::string& Part : SplitOn(std::string(*Chain), "->"))
	{
		const int32 Index = State->Parse(Part);
		if (Previous != INDEX_NONE)
		{
			// Taken after Parse(), which may grow Nodes and would invalidate an earlier reference.
			std::vector<int32>& Children = State->Nodes[Previous].Children;
			// Repeating "A -> B" in another chain does not add a second link.
			if (std::find(Children.begin(), Children.end(), Index) == Children.end())
				Children.push_back(Index);
		}
		Previous = Index;
	}
	return *this;
}

FMissionBuilder& FMissionBuilder::Companion(const FString& Name)
{
	State->CompanionName = Name;
	return *this;
}

FMissionBuilder& FMissionBuilder::MissionVariable(FName Name, bool bSaveGame)
{
	State->MissionVariables.Add({Name, bSaveGame});
	return *this;
}

FMissionBuilder& FMissionBuilder::CompanionVariable(FName Name, bool bSaveGame)
{
	State->CompanionVariables.Add({Name, bSaveGame});
	return *this;
}

FMissionBuilder& FMissionBuilder::ObjectiveVariable(FName Name, bool bSaveGame)
{
	State->ObjectiveVariables.Add({Name, bSaveGame});
	return *this;
}

// ActionName must equal the name given in act: or done:, as the action's object name is the lookup
// key. A second call for the same name replaces the first reaction.
FMissionBuilder& FMissionBuilder::OnAction(const FString& ActionName, FActionReaction Reaction)
{
	(*State->Reactions)[std::string(*ActionName)] = std::move(Reaction);
	return *this;
}

FMissionBuilder& FMissionBuilder::Configure(std::function<void(UMission*)> Fn)
{
	State->Configurations.Add(std::move(Fn));
	return *this;
}

namespace
{
template <typename ClassType>
void AddVariables(ClassType& Builder, const TArray<TPair<FName, bool>>& Variables)
{
	for (const auto& Variable : Variables)
		Builder.template AddProperty<int32>(Variable.Key, CPF_Edit | CPF_BlueprintVisible |
		                                                      (Variable.Value ? CPF_SaveGame : CPF_None));
}

// Without variables the parent class itself is used and no new class is built.
UClass* MakeSubclass(const FString& ClassName, UClass* Parent, const TArray<TPair<FName, bool>>& Variables)
{
	if (Variables.Num() == 0)
		return Parent;
	FScriptClassBuilder Builder("/Game/Missions/" + ClassName + "." + ClassName + "_C", Parent);
	AddVariables(Builder, Variables);
	return Builder.Build();
}

// Built even without variables, because its functions are what put the companion's calls into the
// trace.
UClass* MakeCompanionClass(const FString& ClassName, const TArray<TPair<FName, bool>>& Variables)
{
	FScriptClassBuilder Builder("/Game/Missions/" + ClassName + "." + ClassName + "_C",
	                            UReferencedMissionObject::StaticClass());
	AddVariables(Builder, Variables);
	Builder.AddFunction<void(UMOMissionsManager*, UMission*)>(
	    "Construct", {"MissionManager", "Mission"},
	    [](UObject* Self, UMOMissionsManager* Manager, UMission* Mission)
	    {
		    // As a script override that calls its parent first.
		    static_cast<UReferencedMissionObject*>(Self)->Construct_Implementation(Manager, Mission);
		    UMOTraceListener::Write(Self, Self->GetName() + ".Construct(" + UMOTraceListener::Describe(Manager) + ", " +
		                                      UMOTraceListener::Describe(Mission) + ")");
	    });
	Builder.AddFunction<void(APlayerController*, bool)>(
	    "MissionStarted", {"PlayerController", "IsRecovered"},
	    [](UObject* Self, APlayerController* PlayerController, bool IsRecovered)
	    {
		    static_cast<UReferencedMissionObject*>(Self)->MissionStarted_Implementation(PlayerController, IsRecovered);
		    UMOTraceListener::Write(Self, Self->GetName() + ".MissionStarted(" +
		                                      UMOTraceListener::Describe(PlayerController) + ", " +
		                                      (IsRecovered ? "true" : "false") + ")");
	    });
	Builder.AddFunction<void(UMOTextNode*)>(
	    "NodeActivated", {"ActivatedNode"},
	    [](UObject* Self, UMOTextNode* Node) {
		    UMOTraceListener::Write(Self, Self->GetName() + ".NodeActivated(" + UMOTraceListener::Describe(Node) + ")");
	    });
	return Builder.Build();
}

// One class serves all actions of a mission; the instances differ by object name, which selects
// the reaction.
UClass* MakeActionClass(const FString& ClassName,
                        std::shared_ptr<std::map<std::string, FMissionBuilder::FActionReaction>> Reactions)
{
	FScriptClassBuilder Builder("/Game/Missions/" + ClassName + "." + ClassName + "_C", UScriptedAction::StaticClass());
	Builder.AddFunction<void(APlayerController*, UMOBaseNode*, EMOScriptedTriggerReason, UMission*)>(
	    "ExecuteAction", {"PlayerController", "TriggeredNode", "TriggerReason", "Mission"},
	    [Reactions](UObject* Self, APlayerController* PlayerController, UMOBaseNode* Node,
	                EMOScriptedTriggerReason Reason, UMission* Mission)
	    {
		    // The node's copy names the manager whose log this is; the action itself may be shared by copies.
		    UObject* Context = Node ? static_cast<UObject*>(Node) : PlayerController;
		    // Written before the reaction runs, so entries caused by the reaction follow this one.
		    UMOTraceListener::Write(Context ? Context : Self,
		                            Self->GetName() + ".ExecuteAction(" + UMOTraceListener::Describe(PlayerController) +
		                                ", " + UMOTraceListener::Describe(Node) + ", " + ReasonName(Reason) + ", " +
		                                UMOTraceListener::Describe(Mission) + ")");
		    const auto Found = Reactions->find(std::string(*Self->GetName()));
		    // The second test skips an empty std::function, which would throw when called.
		    if (Found != Reactions->end() && Found->second)
			    Found->second(static_cast<UScriptedAction*>(Self), PlayerController, Node, Reason, Mission);
	    });
	return Builder.Build();
}
} // namespace

// Nodes naming the same objective share one asset: Apple is found again at
// /Game/Objectives/Apple.Apple.
UObjectiveAsset* FMissionBuilder::Objective(FName ObjectiveID)
{
	const FString Name = ObjectiveID.ToString();
	const FString Path = "/Game/Objectives/" + Name + "." + Name;
	if (UObjectiveAsset* Existing = FindObject<UObjectiveAsset>(nullptr, Path))
		return Existing;
	UPackage* Package = CreatePackage("/Game/Objectives/" + Name);
	UObjectiveAsset* Asset = NewObject<UObjectiveAsset>(Package, FName(Name), RF_Public | RF_Standalone);
	Asset->ObjectiveID = ObjectiveID;
	Register(Asset);
	return Asset;
}

UMission* FMissionBuilder::Build()
{
	FState& S = *State;
	UClass* MissionClass = MakeSubclass("BP_" + S.Name, UMission::StaticClass(), S.MissionVariables);
	UClass* ObjectiveClass =
	    MakeSubclass("BP_" + S.Name + "_Objective", UMOObjectiveNode::StaticClass(), S.ObjectiveVariables);
	// Scanning first guarantees that ActionClass is set wherever the node loop below creates an
	// action.
	bool bHasActions = false;
	for (const FNodeSpec& Spec : S.Nodes)
		bHasActions |= !Spec.ActivationActions.empty() || !Spec.DoneActions.empty();
	UClass* ActionClass = bHasActions ? MakeActionClass("BP_" + S.Name + "_Action", S.Reactions) : nullptr;

	UPackage* Package = CreatePackage("/Game/Missions/" + S.Name);
	UMission* Mission = NewObject<UMission>(Package, MissionClass, FName(S.Name), RF_Public | RF_Standalone);
	if (!S.CompanionName.IsEmpty())
		Mission->ReferencedMissionObject = NewObject<UReferencedMissionObject>(
		    Mission, MakeCompanionClass("BP_" + S.Name + "_Companion", S.CompanionVariables), FName(S.CompanionName));

	// Runs parallel to S.Nodes, so child indices work for both; null entries stay null.
	std::vector<UMOBaseNode*> Objects(S.Nodes.size(), nullptr);
	for (size_t I = 0; I < S.Nodes.size(); ++I)
	{
		const FNodeSpec& Spec = S.Nodes[I];
		const FName Name(Spec.Name.c_str());
		switch (Spec.Kind)
		{
		case FNodeSpec::EKind::Null:
			// Here continue moves on to the next spec, so null and base entries miss the text
			// settings after the switch.
			continue;
		case FNodeSpec::EKind::Base:
			Objects[I] = NewObject<UMOBaseNode>(Mission, Name);
			continue;
		case FNodeSpec::EKind::Text:
			Objects[I] = NewObject<UMOTextNode>(Mission, Name);
			break;
		case FNodeSpec::EKind::Objective:
			Objects[I] = NewObject<UMOObjectiveNode>(Mission, ObjectiveClass, Name);
			break;
		case FNodeSpec::EKind::End:
			Objects[I] = NewObject<UMOMissionNode>(Mission, Name);
			static_cast<UMOMissionNode*>(Objects[I])->NodeMissionState = Spec.EndState;
			break;
		}
		// Valid because the kinds that break out of the switch are all text nodes or derived from
		// them.
		UMOTextNode* Text = static_cast<UMOTextNode*>(Objects[I]);
		Text->Title = FName((Spec.Title.empty() ? Spec.Name : Spec.Title).c_str());
		Text->DebugForceToActivate = Spec.bForce;
		Text->bActivateWhenAllParentsDone = !Spec.bAny;
		for (const std::string& Action : Spec.ActivationActions)
			Text->Activation_Actions.Add(NewObject<UScriptedAction>(Text, ActionClass, FName(Action.c_str())));
		if (UMOObjectiveNode* Objective = Cast<UMOObjectiveNode>(Text))
		{
			Objective->RepetitionsCount = Spec.Repetitions;
			// The call is qualified because the local variable Objective hides the member
			// function.
			if (Spec.ObjectiveID != "-")
				Objective->ObjectiveAsset = FMissionBuilder::Objective(FName(Spec.ObjectiveID.c_str()));
			for (const std::string& Action : Spec.DoneActions)
				Objective->ObjectiveDone_Actions.Add(
				    NewObject<UScriptedAction>(Objective, ActionClass, FName(Action.c_str())));
		}
	}
	// Links need a second pass, since a child may come later in the list than its parent.
	for (size_t I = 0; I < S.Nodes.size(); ++I)
	{
		// A null entry as a parent is a null entry in its children's ParentNodes.
		for (int32 Child : S.Nodes[I].Children)
		{
			if (Objects[I])
				Objects[I]->ChildNodes.Add(Objects[Child]);
			// AddUnique folds several null parents into one entry.
			if (Objects[Child])
				Objects[Child]->ParentNodes.AddUnique(Objects[I]);
		}
	}
	// The cast yields a null root when the first entry is null or base.
	if (!S.Nodes.empty())
		Mission->MissionObjectivesRoot = Cast<UMOTextNode>(Objects[0]);
	// Callbacks see the fully linked graph and run before the mission can be found by path.
	for (const auto& Fn : S.Configurations)
		Fn(Mission);
	Register(Mission);
	return Mission;
}

// A missing object or property reads as 0. The named property must hold an int32, as the type is
// not checked.
int32 FMissionBuilder::GetVariable(const UObject* Object, FName Name)
{
	FProperty* Property = Object ? Object->GetClass()->FindPropertyByName(Name) : nullptr;
	return Property ? *Property->ContainerPtrToValuePtr<int32>(const_cast<UObject*>(Object)) : 0;
}

void FMissionBuilder::SetVariable(UObject* Object, FName Name, int32 Value)
{
	if (FProperty* Property = Object ? Object->GetClass()->FindPropertyByName(Name) : nullptr)
		*Property->ContainerPtrToValuePtr<int32>(Object) = Value;
}

// Objects are only unrooted here; the garbage collector destroys them later if nothing else refers
// to them.
void FMissionBuilder::ReleaseAll()
{
	for (UObject* Object : Built().Rooted)
		Object->RemoveFromRoot();
	for (const FString& Path : Built().Paths)
		FAssetRegistry::UnregisterAsset(Path);
	Built().Rooted.Reset();
	Built().Paths.Reset();
}
