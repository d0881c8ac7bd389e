// The save interfaces' events. Each actor and component of a save or load hears several, and each dispatch looks up
// the event's function and the interface's place in the object's class; both depend only on the class while no type
// changes (the type epoch moves whenever a function, an interface or a super is added or a type goes away), so each
// event keeps them per thread for the last class it was sent to. The dispatch itself is ExecuteInterfaceEvent's.
#include "QVLActorSaveInterface.h"
#include "QVLCompSaveInterface.h"
#include "UObject/Property.h"

namespace
{
struct FEventLookup
{
	const UClass* Class = nullptr;
	uint64 Epoch = 0;
	UFunction* Function = nullptr;
	int32 Offset = INDEX_NONE;
};

template <typename I, typename... P, typename... ArgTypes>
void Execute(FEventLookup& Lookup, UObject* Object, FName Name, void (I::*Native)(P...), ArgTypes&&... Args)
{
	if (!Object)
		return;
	const UClass* Class = Object->GetClass();
	const uint64 Epoch = UE::Object::Private::GTypeEpoch.load(std::memory_order_acquire);
	if (Lookup.Class != Class || Lookup.Epoch != Epoch || !Class)
		Lookup = {Class, Epoch, Object->FindFunction(Name),
		          Class ? Class->GetInterfacePointerOffset(I::UClassType::StaticClass()) : INDEX_NONE};
	UFunction* const Function = Lookup.Function;
	I* const Interface =
	    Lookup.Offset == INDEX_NONE ? nullptr : reinterpret_cast<I*>(reinterpret_cast<uint8*>(Object) + Lookup.Offset);
	if (Function && (Function->HasBody() || !Interface))
		CallFunction<void>(Object, Function, std::forward<ArgTypes>(Args)...);
	else if (Interface)
		(Interface->*Native)(std::forward<ArgTypes>(Args)...);
}

#define QVL_EVENT_LOOKUP(Var) constinit thread_local FEventLookup Var [[gnu::tls_model("initial-exec")]]
} // namespace

void IQVLActorSaveInterface::Execute_ComponentsToSave(UObject* Object, TArray<UActorComponent*>& Components)
{
	static const FName Event("ComponentsToSave");
	QVL_EVENT_LOOKUP(Lookup);
	Execute(Lookup, Object, Event, &IQVLActorSaveInterface::ComponentsToSave_Implementation, Components);
}

void IQVLActorSaveInterface::Execute_ActorLoaded(UObject* Object)
{
	static const FName Event("ActorLoaded");
	QVL_EVENT_LOOKUP(Lookup);
	Execute(Lookup, Object, Event, &IQVLActorSaveInterface::ActorLoaded_Implementation);
}

void IQVLActorSaveInterface::Execute_ActorPreLoad(UObject* Object)
{
	static const FName Event("ActorPreLoad");
	QVL_EVENT_LOOKUP(Lookup);
	Execute(Lookup, Object, Event, &IQVLActorSaveInterface::ActorPreLoad_Implementation);
}

void IQVLActorSaveInterface::Execute_ActorSaved(UObject* Object)
{
	static const FName Event("ActorSaved");
	QVL_EVENT_LOOKUP(Lookup);
	Execute(Lookup, Object, Event, &IQVLActorSaveInterface::ActorSaved_Implementation);
}

void IQVLActorSaveInterface::Execute_ActorPreSave(UObject* Object)
{
	static const FName Event("ActorPreSave");
	QVL_EVENT_LOOKUP(Lookup);
	Execute(Lookup, Object, Event, &IQVLActorSaveInterface::ActorPreSave_Implementation);
}

void IQVLCompSaveInterface::Execute_ComponentPreSave(UObject* Object)
{
	static const FName Event("ComponentPreSave");
	QVL_EVENT_LOOKUP(Lookup);
	Execute(Lookup, Object, Event, &IQVLCompSaveInterface::ComponentPreSave_Implementation);
}

void IQVLCompSaveInterface::Execute_ComponentLoaded(UObject* Object)
{
	static const FName Event("ComponentLoaded");
	QVL_EVENT_LOOKUP(Lookup);
	Execute(Lookup, Object, Event, &IQVLCompSaveInterface::ComponentLoaded_Implementation);
}
