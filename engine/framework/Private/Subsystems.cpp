/*
 * Creates, finds and ends the subsystems that belong to one outer object. Initialize makes one
 * instance of each suitable native class and Deinitialize ends them in reverse order, after which
 * the collection can be initialized again. In between, the collection reports its subsystems to
 * the garbage collector.
 */
#include "Engine/GameInstance.h"
#include "Subsystems/GameInstanceSubsystem.h"
#include "Subsystems/SubsystemCollection.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ObjectIterator.h"

IMPLEMENT_CLASS(USubsystem, Engine)
IMPLEMENT_CLASS(UGameInstanceSubsystem, Engine)

UGameInstance* UGameInstanceSubsystem::GetGameInstance() const
{
	return Cast<UGameInstance>(GetOuter());
}

void FSubsystemCollectionBase::Initialize(UObject* InOuter)
{
	// Outer doubles as the initialized flag, so a second call does nothing until Deinitialize
	// clears it.
	if (Outer || !InOuter)
		return;
	Outer = InOuter;
	TArray<UObject*> Classes;
	GetObjectsOfClass(UClass::StaticClass(), Classes);
	for (UObject* Object : Classes)
	{
		UClass* Class = static_cast<UClass*>(Object);
		if (!Class->IsChildOf(BaseType) || !Class->IsNative() || Class->HasAnyClassFlags(CLASS_Abstract))
			continue;
		// The class default object is asked, so a subsystem can decline before an instance of it
		// exists.
		const USubsystem* Default = static_cast<const USubsystem*>(Class->GetDefaultObject());
		if (!Default || !Default->ShouldCreateSubsystem(Outer))
			continue;
		USubsystem* Subsystem = NewObject<USubsystem>(Outer, Class);
		if (!Subsystem)
			continue;
		// Added before its own Initialize runs, so it can already be looked up from there.
		// Subsystems that come later in the class scan do not exist yet at that point.
		Subsystems.Add(Subsystem);
		Subsystem->Initialize(*this);
	}
}

void FSubsystemCollectionBase::Deinitialize()
{
	// The list is emptied first, so a lookup made during shutdown finds nothing instead of a
	// subsystem that has already ended.
	TArray<USubsystem*> Ending = std::move(Subsystems);
	Subsystems = TArray<USubsystem*>();
	for (int32 I = Ending.Num() - 1; I >= 0; --I)
		if (Ending[I])
			Ending[I]->Deinitialize();
	Outer = nullptr;
}

USubsystem* FSubsystemCollectionBase::GetSubsystemInternal(const UClass* Class) const
{
	if (!Class)
		return nullptr;
	// An exact class match wins over a derived one, whatever the order of creation. Only if there
	// is none does the second pass take the first subsystem derived from Class.
	for (USubsystem* Subsystem : Subsystems)
		if (Subsystem && Subsystem->GetClass() == Class)
			return Subsystem;
	for (USubsystem* Subsystem : Subsystems)
		if (Subsystem && Subsystem->IsA(Class))
			return Subsystem;
	return nullptr;
}

void FSubsystemCollectionBase::AddReferencedObjects(FReferenceCollector& Collector)
{
	for (USubsystem* Subsystem : Subsystems)
		Collector.AddStableReference(Subsystem);
}
