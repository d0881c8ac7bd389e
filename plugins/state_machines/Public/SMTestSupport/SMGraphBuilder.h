// FSMGraphBuilder: authors a state-machine class in a few lines (states, conduits, nested and referenced machines,
// prioritised transitions with conditions, node-instance classes) and builds it as a script class, the way a
// compiled state-machine Blueprint looks. For tests, benchmarks and the sample game.
#pragma once

#include "SMBlueprintGeneratedClass.h"
#include "SMInstance.h"
#include "UObject/ScriptClassBuilder.h"

#include <functional>
#include <memory>

// One ordered trace of events, delegates and handlers.
struct FSMEventLog
{
	TArray<FString> Entries;
	void Add(const FString& Entry) { Entries.Add(Entry); }
	void Clear() { Entries.Reset(); }
};
using FSMEventLogPtr = std::shared_ptr<FSMEventLog>;

using FSMCondition = std::function<bool(USMInstance*)>;

class FSMGraphBuilder
{
public:
	using FNodeId = int32;
	static constexpr FNodeId Root = 0;

	// Log null: no logging functions are added (benchmarks).
	explicit FSMGraphBuilder(const FString& Name, FSMEventLogPtr Log = nullptr, UClass* Parent = nullptr);

	// The first state added to a machine is its entry state.
	FNodeId State(const FString& Name, FNodeId Owner = Root);
	FNodeId Conduit(const FString& Name, FNodeId Owner = Root, FSMCondition Condition = nullptr,
	                bool bEvalWithTransitions = false);
	FNodeId StateMachine(const FString& Name, FNodeId Owner = Root);
	FNodeId Reference(const FString& Name, UClass* Class, FNodeId Owner = Root);
	// Makes Reference dynamic: the built class gets a class member Variable (a state-machine class, Value by
	// default) that the reference reads at each build instead of its authored class.
	void DynamicReferenceVariable(FNodeId Reference, FName Variable, UClass* Value);
	// A null condition always passes (SM_AlwaysTrue); otherwise the compiled condition graph calls it.
	FNodeId Transition(FNodeId From, FNodeId To, int32 Priority = 0, FSMCondition Condition = nullptr);
	// Changes the node's authored values (flags, guids, template names, node-instance class).
	void Configure(FNodeId Node, std::function<void(FSMNode_Base&)> Fn);
	void NodeClass(FNodeId Node, UClass* Class);
	void InstanceDefaults(std::function<void(USMInstance&)> Fn) { InstanceInits.Add(std::move(Fn)); }
	// A default sub-object template on the class defaults, found by name by nodes and references.
	void Template(FName Name, UClass* Class, std::function<void(UObject*)> Init = {});

	// A reflected void() function of the class, e.g. the target of an input event.
	void Function(FName FunctionName, std::function<void(USMInstance*)> Body)
	{
		ClassFunctions.Add({FunctionName, std::move(Body)});
	}
	// An input event of the class: the action's pressed event calls the named function.
	void InputAction(FName ActionName, FName FunctionName) { InputActions.Add({ActionName, FunctionName}); }

	// Graph properties. An instance-level one is a member of type T of the built class; a member of a node class
	// is linked to it by naming its Guid as OwnerGuid. A handler is a graph function of Node's record, keyed by the
	// guid of the property it computes. A template property runs with the node instance made from that template.
	template <typename T = FSMGraphProperty_Runtime>
	void InstanceGraphProperty(FName PropertyName, const FGuid& Guid)
	{
		InstanceProperties.Add({PropertyName, Guid, [](TScriptClassBuilder<USMBlueprintGeneratedClass>& B, FName N) {
			                        B.AddProperty<T>(N);
		                        }});
	}
	void GraphPropertyHandler(FNodeId Node, const FGuid& PropertyGuid, std::function<void(USMInstance*)> Body);
	void TemplateGraphProperty(FNodeId Node, const FGuid& TemplateGuid, const FGuid& PropertyGuid,
	                           bool bDefaultValueOnly = false);
	// Members of a node class (MakeNodeClass's Extend): one graph property, or an array of them.
	template <typename T, typename B>
	static void GraphPropertyMember(B& Builder, FName PropertyName, const FGuid& Guid, const FGuid& OwnerGuid)
	{
		Builder.template AddProperty<T>(PropertyName);
		Builder.ModifyDefaults(
		    [PropertyName, Guid, OwnerGuid](UObject* Defaults)
		    {
			    T* Value = FindByName<T>(Defaults, PropertyName);
			    Value->Guid = Guid;
			    Value->OwnerGuid = OwnerGuid;
		    });
	}
	template <typename T, typename B>
	static void GraphPropertyArrayMember(B& Builder, FName PropertyName, TArray<std::pair<FGuid, FGuid>> GuidsAndOwners)
	{
		Builder.template AddProperty<TArray<T>>(PropertyName);
		Builder.ModifyDefaults(
		    [PropertyName, GuidsAndOwners](UObject* Defaults)
		    {
			    TArray<T>* Values = FindByName<TArray<T>>(Defaults, PropertyName);
			    for (const auto& [Guid, OwnerGuid] : GuidsAndOwners)
			    {
				    T Value;
				    Value.Guid = Guid;
				    Value.OwnerGuid = OwnerGuid;
				    Values->Add(Value);
			    }
		    });
	}

	const FGuid& GetGuid(FNodeId Node) const { return Nodes[Node].Guid; }
	FName GetPropertyName(FNodeId Node) const { return Nodes[Node].Property; }
	USMBlueprintGeneratedClass* Build();

	// A node-instance class on Parent (USMStateInstance, USMTransitionInstance, ...) whose events log
	// "<Name>(<node>):<Event>" (no events with a null log).
	using FNodeClassBuilder = TScriptClassBuilder<USMNodeBlueprintGeneratedClass>;
	static UClass* MakeNodeClass(const FString& Name, UClass* Parent, FSMEventLogPtr Log,
	                             std::function<void(FNodeClassBuilder&)> Extend = {});
	// Binds a rooted listener that logs every instance delegate as "<Prefix>.<Delegate>"
	// (USMTraceListener::ReleaseAll unroots the listeners).
	static class USMTraceListener* BindDelegates(USMInstance* Instance, FSMEventLogPtr Log, const FString& Prefix);
	// The node struct of a built class's object, by node id.
	template <typename T>
	T* Find(USMInstance* Instance, FNodeId Node) const
	{
		return Node == Root ? reinterpret_cast<T*>(&Instance->GetRootStateMachine())
		                    : FindByName<T>(Instance, Nodes[Node].Property);
	}
	template <typename T>
	static T* FindByName(UObject* Object, FName Property)
	{
		FProperty* P = Object->GetClass()->FindPropertyByName(Property);
		return P ? P->ContainerPtrToValuePtr<T>(Object) : nullptr;
	}

private:
	enum class EKind : uint8
	{
		Root,
		State,
		Conduit,
		Machine,
		Transition,
	};
	struct FNode
	{
		EKind Kind = EKind::State;
		FString Name;
		FName Property;
		FGuid Guid;
		FNodeId Owner = Root;
		FNodeId From = Root;
		FNodeId To = Root;
		int32 Priority = 0;
		FSMCondition Condition;
		UClass* ReferenceClass = nullptr;
		bool bEntry = false;
		bool bEvalWithTransitions = false;
		TArray<std::function<void(FSMNode_Base&)>> Inits;
	};
	FNodeId Add(FNode Node);
	FString Name;
	FSMEventLogPtr Log;
	UClass* Parent;
	uint32 Seed;
	TArray<FNode> Nodes;
	TArray<std::function<void(USMInstance&)>> InstanceInits;
	struct FTemplate
	{
		FName Name;
		UClass* Class;
		std::function<void(UObject*)> Init;
	};
	TArray<FTemplate> Templates;
	TArray<std::pair<FName, std::function<void(USMInstance*)>>> ClassFunctions;
	TArray<std::pair<FName, FName>> InputActions;
	struct FInstanceProperty
	{
		FName Name;
		FGuid Guid;
		std::function<void(TScriptClassBuilder<USMBlueprintGeneratedClass>&, FName)> Add;
	};
	TArray<FInstanceProperty> InstanceProperties;
	TArray<std::pair<FName, UClass*>> ClassVariables;
	struct FPropertyHandler
	{
		FNodeId Node;
		FGuid PropertyGuid;
		std::function<void(USMInstance*)> Body;
	};
	TArray<FPropertyHandler> PropertyHandlers;
};
