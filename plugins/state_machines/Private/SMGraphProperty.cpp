// Graph properties: binding to their handlers, execution, the authoring guid, the search inside node instances,
// and the evaluation of a node's template graph properties.
#include "SMGraphProperty.h"

#include "Misc/ScopeLock.h"
#include "SMConduit.h"
#include "SMConduitInstance.h"
#include "SMInstance.h"
#include "SMPathGuid.h"
#include "SMState.h"
#include "SMStateInstance.h"

// ---- the property ----

void FSMGraphProperty_Base_Runtime::Initialize(FSMNode_Base* InOwnerNode)
{
	OwnerNode = InOwnerNode;
	// A linked property finds its handlers under the guid of the instance property it is linked
	// to. LinkedProperty must therefore be set before this call, or the lookup uses the property's
	// own guid.
	const FGuid& Key = LinkedProperty ? OwnerGuid : Guid;
	if (!Key.IsValid() || !OwnerNode || !OwnerNode->FunctionHandlers)
		return;
	FSMExposedNodeFunctions* Record = OwnerNode->FunctionHandlers->ExposedFunctionsOwner;
	FSMExposedFunctionContainer* Container = Record ? Record->GraphPropertyFunctionHandlers.Find(Key) : nullptr;
	if (!Container)
		return;
	FSMExposedFunctionHandler::BindFunctions(Container->ExposedFunctionHandlers, OwnerNode->OwningInstance, nullptr);
	// Set last, so Execute finds a container only once its handlers are bound to the owning
	// instance.
	BoundFunctions = Container;
}

// The handlers run before the copy, so a linked result that they change is taken over in the same
// call. With a link of the same type, the linked result is the one that stands at the end.
void FSMGraphProperty_Base_Runtime::Execute(void* Params)
{
	if (BoundFunctions && OwnerNode)
		FSMExposedFunctionHandler::ExecuteHandlers(BoundFunctions->ExposedFunctionHandlers, OwnerNode->OwningInstance,
		                                           nullptr, Params);
	// A link is only made between results of one type; one set by hand to another type copies nothing.
	if (LinkedProperty && LinkedProperty->GetResultType() == GetResultType())
		SetResult(LinkedProperty->GetResult());
}

// Guid is hashed from the text of InGuid followed by TemplateGuid, so one authored guid gives
// different guids in two templates. TemplateGuid must be set first, because a later change of it
// does not reach Guid. GuidUnmodified keeps the input, from which the hash could not be undone.
const FGuid& FSMGraphProperty_Base::SetGuid(const FGuid& InGuid)
{
	GuidUnmodified = InGuid;
	GuidIndex = -1;
	Guid = FSMPathGuid::PathGuidFromString(InGuid.ToString() + TemplateGuid.ToString());
	return Guid;
}

// The flag on the referenced member wins. Only when the member does not resolve or is writable
// does the property's own bReadOnly decide.
bool FSMGraphProperty_Base::IsReadOnly() const
{
	if (const FProperty* Member = MemberReference.ResolveMemberProperty())
		if (Member->HasAnyPropertyFlags(CPF_BlueprintReadOnly))
			return true;
	return bReadOnly;
}

// ---- finding the values ----

namespace
{
bool IsGraphPropertyStruct(const FProperty* Property)
{
	const FStructProperty* Struct = CastField<FStructProperty>(Property);
	return Struct && Struct->Struct->IsChildOf(StaticStruct<FSMGraphProperty_Base_Runtime>());
}

// The values of the cached members in Object: single members, and every element of array members in order.
template <typename F>
void ForEachGraphPropertyValue(UObject* Object, const TSet<FProperty*>& Members, F&& Visit)
{
	// More than one cached member can lead to the same array, so arrays already visited are
	// remembered and their elements come up once.
	TSet<const FArrayProperty*> Arrays;
	for (FProperty* Member : Members)
	{
		const FArrayProperty* Array = CastField<FArrayProperty>(Member);
		if (!Array)
		{
			// For an array property the cache holds the element property, not the array. The way
			// up through the owner properties leads back to the outermost one, which is the array
			// that holds the values.
			FProperty* Outer = Member->GetOwnerProperty();
			while (Outer && Outer->GetOwnerProperty())
				Outer = Outer->GetOwnerProperty();
			Array = CastField<FArrayProperty>(Outer);
		}
		if (Array && IsGraphPropertyStruct(Array->Inner))
		{
			if (Arrays.Contains(Array))
				continue;
			Arrays.Add(Array);
			// Visit receives addresses inside the array's memory, so a pointer it keeps is good
			// only until the array is resized.
			FScriptArrayHelper Helper(Array, Array->ContainerPtrToValuePtr(Object));
			for (int32 I = 0; I < Helper.Num(); ++I)
				Visit(reinterpret_cast<FSMGraphProperty_Base_Runtime*>(Helper.GetRawPtr(I)));
		}
		else if (IsGraphPropertyStruct(Member))
			for (int32 I = 0; I < Member->ArrayDim; ++I)
				Visit(static_cast<FSMGraphProperty_Base_Runtime*>(Member->ContainerPtrToValuePtr(Object, I)));
	}
}
} // namespace

// Lists the graph property members of Class and returns whether there are any. An empty result is
// cached as well, so a class without such members is scanned only once. The scan runs outside the
// lock; two threads may both scan a new class, but they find the same members and the second Add
// changes nothing.
bool USMInstance::FindCachedClassProperties(UClass* Class, TSet<FProperty*>& OutProperties,
                                            FSMClassPropertyCache& Cache)
{
	OutProperties.Reset();
	if (!Class)
		return false;
	{
		FScopeLock Lock(&Cache.Lock);
		// Copied under the lock: another thread may add a class meanwhile and move the stored sets.
		if (const TSet<FProperty*>* Found = Cache.ClassProperties.Find(Class))
		{
			OutProperties = *Found;
			return !OutProperties.IsEmpty();
		}
	}
	TSet<FProperty*> Members;
	// Arrays are entered by their element property, which ForEachGraphPropertyValue traces back to
	// the array.
	for (FProperty* Property : Class->GetAllProperties())
	{
		if (IsGraphPropertyStruct(Property))
			Members.Add(Property);
		else if (const FArrayProperty* Array = CastField<FArrayProperty>(Property);
		         Array && IsGraphPropertyStruct(Array->Inner))
			Members.Add(Array->Inner);
	}
	{
		FScopeLock Lock(&Cache.Lock);
		Cache.ClassProperties.Add(Class, Members);
	}
	// Moved only after the cache has taken its copy; the other way round an emptied set would be
	// cached.
	OutProperties = std::move(Members);
	return !OutProperties.IsEmpty();
}

// Fills a new cache with the graph properties of this instance, keyed by their Guid, and makes it
// visible in PropertyCache only when it is complete. The values are pointers into this instance.
void USMInstance::CacheClassNodeProperties()
{
	auto Cache = std::make_shared<FSMClassPropertyCache>();
	Cache->Lock.SetSpinCount(4000);
	TSet<FProperty*> Members;
	if (FindCachedClassProperties(GetClass(), Members, *Cache))
	{
		TArray<FSMGraphProperty_Base_Runtime*> Values;
		ForEachGraphPropertyValue(this, Members,
		                          [&Values](FSMGraphProperty_Base_Runtime* Value) { Values.Add(Value); });
		FScopeLock Lock(&Cache->Lock);
		for (FSMGraphProperty_Base_Runtime* Value : Values)
			Cache->GraphProperties.Add(Value->Guid, Value);
	}
	PropertyCache = std::move(Cache);
}

// The returned shared pointer keeps the cache alive for the caller even when FinishInitialize
// drops the member meanwhile.
std::shared_ptr<FSMClassPropertyCache> USMInstance::GetOrCreatePropertyCache()
{
	if (!PropertyCache)
		CacheClassNodeProperties();
	return PropertyCache;
}

// Adds the graph properties found in Object to this node and links each to the instance property
// whose guid equals its OwnerGuid. Without a match of the same result type the link is cleared,
// and the property relies on its own handlers. Each call appends to GraphProperties.
void FSMNode_Base::BindTemplateGraphProperties(UObject* Object,
                                               const TMap<FGuid, FSMGraphProperty_Base_Runtime*>& InstanceProperties)
{
	std::shared_ptr<FSMClassPropertyCache> Cache =
	    OwningInstance ? OwningInstance->GetOrCreatePropertyCache() : nullptr;
	TSet<FProperty*> Members;
	if (!Object || !Cache || !USMInstance::FindCachedClassProperties(Object->GetClass(), Members, *Cache))
		return;
	ForEachGraphPropertyValue(Object, Members,
	                          [&](FSMGraphProperty_Base_Runtime* Value)
	                          {
		                          FSMGraphProperty_Base_Runtime* Linked = InstanceProperties.FindRef(Value->OwnerGuid);
		                          // A link copies results by address: only between results of one type.
		                          Value->LinkedProperty =
		                              Linked && Linked->GetResultType() == Value->GetResultType() ? Linked : nullptr;
		                          GraphProperties.Add(Value);
	                          });
}

// ---- evaluation ----

void FSMNode_Base::EvaluateGraphProperties(USMNodeInstance* ForNodeInstance, const FGuid* TemplateGuid)
{
	// A property marked as default value only is skipped unless the node instance asks for such
	// properties or no node instance is given.
	const bool bEvaluateAll = !ForNodeInstance || ForNodeInstance->bEvalDefaultProperties;
	auto Run = [bEvaluateAll](FSMGraphPropertyTemplateOwner& Owner)
	{
		for (FSMGraphProperty_Base_Runtime& Property : Owner.VariableGraphProperties)
			if (!Property.bIsDefaultValueOnly || bEvaluateAll)
				Property.Execute();
	};
	if (TemplateGuid)
	{
		// An unknown guid evaluates nothing; it does not fall back to all templates. On a node
		// with templates T1 and T2, the guid of T2 runs the properties of T2 alone, while a null
		// TemplateGuid runs both.
		if (FSMGraphPropertyTemplateOwner* Owner = TemplateVariableGraphProperties.Find(*TemplateGuid))
			Run(*Owner);
		return;
	}
	for (auto& Pair : TemplateVariableGraphProperties)
		Run(Pair.Value);
}

namespace
{
// Kinds of the automatic evaluation.
enum : int32
{
	// These values travel as plain integers through the virtual CanAutoEvaluateGraphProperties.
	// The two conduit kinds are understood by FSMConduit only.
	EvalAny = 0,
	EvalStateStart = 1,
	EvalStateUpdate = 2,
	EvalStateEnd = 3,
	EvalRootStart = 4,
	EvalRootStop = 5,
	EvalConduitInitialized = 100,
	EvalConduitEvaluated = 101,
};

// bAutoEvalExposedProperties is the main switch and is needed even for EvalAny; after that each
// kind has its own flag. A null instance, or one that is not a state instance, is refused.
bool CanStateInstanceEvaluate(int32 Kind, const USMNodeInstance* ForNodeInstance)
{
	const USMStateInstance_Base* State = Cast<USMStateInstance_Base>(ForNodeInstance);
	if (!State || !State->bAutoEvalExposedProperties)
		return false;
	switch (Kind)
	{
	case EvalAny:
		return true;
	case EvalStateStart:
		return State->bEvalGraphsOnStart;
	case EvalStateUpdate:
		return State->bEvalGraphsOnUpdate;
	case EvalStateEnd:
		return State->bEvalGraphsOnEnd;
	case EvalRootStart:
		return State->bEvalGraphsOnRootStateMachineStart;
	case EvalRootStop:
		return State->bEvalGraphsOnRootStateMachineStop;
	// The conduit kinds end up here when the instance is not a conduit instance.
	default:
		return false;
	}
}

// The node decides through its virtual check, then only the template that State was made from is
// evaluated. True means that the evaluation was allowed, not that the template had any properties.
bool EvaluateFor(FSMNode_Base& Node, USMNodeInstance* ForNodeInstance, int32 Kind)
{
	USMStateInstance_Base* State = Cast<USMStateInstance_Base>(ForNodeInstance);
	if (!State || !Node.CanAutoEvaluateGraphProperties(Kind, State))
		return false;
	Node.EvaluateGraphProperties(State, &State->TemplateGuid);
	return true;
}
} // namespace

bool FSMNode_Base::AutoEvaluateGraphProperties(int32 EventKind)
{
	return EvaluateFor(*this, GetNodeInstance(), EventKind);
}

bool FSMState_Base::CanAutoEvaluateGraphProperties(int32 EventKind, const USMNodeInstance* ForNodeInstance) const
{
	return CanStateInstanceEvaluate(EventKind, ForNodeInstance);
}

// A conduit instance answers the two conduit kinds itself and leaves the others to the state
// rules. Any other instance on the node goes straight to the state rules.
bool FSMConduit::CanAutoEvaluateGraphProperties(int32 EventKind, const USMNodeInstance* ForNodeInstance) const
{
	const USMConduitInstance* Conduit = Cast<USMConduitInstance>(ForNodeInstance);
	if (!Conduit)
		return CanStateInstanceEvaluate(EventKind, ForNodeInstance);
	if (!Conduit->bAutoEvalExposedProperties)
		return false;
	if (EventKind == EvalConduitInitialized)
		return Conduit->bEvalGraphsOnInitialize;
	if (EventKind == EvalConduitEvaluated)
		return Conduit->bEvalGraphsOnTransitionEval;
	return CanStateInstanceEvaluate(EventKind, ForNodeInstance);
}

// Evaluates the node's own instance first, then the state instances stacked on it in their order.
// The result is true if at least one of them was evaluated.
bool FSMState::AutoEvaluateGraphProperties(int32 EventKind)
{
	bool bEvaluated = FSMNode_Base::AutoEvaluateGraphProperties(EventKind);
	// The call stands to the left of the || so that it runs for every stacked state instance.
	// Turned round, the first true result would skip the rest of the stack.
	for (USMNodeInstance* Stack : StackNodeInstances)
		if (Cast<USMStateInstance>(Stack))
			bEvaluated = EvaluateFor(*this, Stack, EventKind) || bEvaluated;
	return bEvaluated;
}

// ---- reflection ----

void RegisterStructMembers(TStructBuilder<FSMGraphProperty_Base_Runtime>& B)
{
	// Only the stored values are registered. The owner node, the linked property and the bound
	// functions are pointers that Initialize and BindTemplateGraphProperties set at run time.
	B.Property("Guid", &FSMGraphProperty_Base_Runtime::Guid);
	B.Property("OwnerGuid", &FSMGraphProperty_Base_Runtime::OwnerGuid);
	B.Property("bIsDefaultValueOnly", &FSMGraphProperty_Base_Runtime::bIsDefaultValueOnly);
}

void RegisterStructMembers(TStructBuilder<FSMGraphProperty_Runtime>& B)
{
	B.Super<FSMGraphProperty_Base_Runtime>();
}

void RegisterStructMembers(TStructBuilder<FSMGraphProperty_Base>& B)
{
	B.Super<FSMGraphProperty_Base_Runtime>();
	B.Property("VariableName", &FSMGraphProperty_Base::VariableName, CPF_Edit);
	B.Property("VariableType", &FSMGraphProperty_Base::VariableType);
	B.Property("MemberReference", &FSMGraphProperty_Base::MemberReference);
	B.Property("bIsInArray", &FSMGraphProperty_Base::bIsInArray);
	B.Property("bReadOnly", &FSMGraphProperty_Base::bReadOnly, CPF_Edit);
	B.Property("bHidden", &FSMGraphProperty_Base::bHidden, CPF_Edit);
	B.Property("GuidUnmodified", &FSMGraphProperty_Base::GuidUnmodified);
	B.Property("TemplateGuid", &FSMGraphProperty_Base::TemplateGuid);
	B.Property("GuidIndex", &FSMGraphProperty_Base::GuidIndex);
}

void RegisterStructMembers(TStructBuilder<FSMGraphProperty>& B)
{
	B.Super<FSMGraphProperty_Base>();
}

void RegisterStructMembers(TStructBuilder<FSMGraphPropertyTemplateOwner>& B)
{
	B.Property("VariableGraphProperties", &FSMGraphPropertyTemplateOwner::VariableGraphProperties);
}
