/*
 * Implements what objects share: construction, names and outers, archetypes, events and
 * destruction. The constructor takes its parameters from PendingInitParams and publishes the
 * object in its table slot. Paths and archetypes are worked out on demand along the outer chain,
 * while a rename goes through the name hash. ProcessEvent decides whether a call runs here, is
 * sent to a remote side, or both. Destruction comes in two steps that each run once per object.
 */
#include "ObjectInternals.h"
#include "UObject/BlueprintGeneratedClass.h"
#include "UObject/GarbageCollection.h"
#include "UObject/Interface.h"
#include "UObject/Package.h"

#include "Core/GameThread.h"
#include "Core/Log.h"

DEFINE_LOG_CATEGORY_STATIC(LogObject, Log, All)

using namespace UE::Object::Private;

IMPLEMENT_CLASS(UObject, CoreUObject)
IMPLEMENT_CLASS(UField, CoreUObject)
IMPLEMENT_CLASS(UStruct, CoreUObject)
IMPLEMENT_CLASS(UClass, CoreUObject)
IMPLEMENT_CLASS(UScriptStruct, CoreUObject)
IMPLEMENT_CLASS(UEnum, CoreUObject)
IMPLEMENT_CLASS(UFunction, CoreUObject)
IMPLEMENT_CLASS(UPackage, CoreUObject)
IMPLEMENT_CLASS(UInterface, CoreUObject)
IMPLEMENT_CLASS(UBlueprintGeneratedClass, Engine)

namespace
{
std::atomic<UObject::FSerializeHook> GSerializeHook{nullptr};
} // namespace

UObject::UObject()
{
	FObjectInitParams* Params = PendingInitParams();
	checkf(Params, "objects are made with NewObject");
	// Cleared at once, so a UObject constructed later without parameters of its own fails the
	// check above and does not take these over.
	PendingInitParams() = nullptr;
	ClassPrivate = Params->Class;
	OuterPrivate = Params->Outer;
	NamePrivate = Params->Name;
	InternalIndex = Params->Index;
	TemplatePrivate = Params->Template;
	ObjectFlags.store(Params->Flags, std::memory_order_relaxed);
	// Async, set off the game thread, makes the object a root for CollectGarbage until the flag is
	// cleared, as does PendingConstruction.
	InternalFlags.store(int32(EInternalObjectFlags::PendingConstruction) |
	                        (IsInGameThread() ? 0 : int32(EInternalObjectFlags::Async)),
	                    std::memory_order_relaxed);
	Params->Object = this;
	// Stored last and with release order, so a thread that finds the object in its slot sees the
	// fields above filled in.
	GetObjectArray().GetItem(InternalIndex)->Object.store(this, std::memory_order_release);
}

UObject::~UObject() = default;

bool UObject::AtomicallyClearInternalFlags(EInternalObjectFlags Flags)
{
	// True only for a caller that itself cleared a bit: a failed exchange reloads Old, and the
	// loop ends once none of the flags are left.
	int32 Old = InternalFlags.load(std::memory_order_relaxed);
	while (Old & int32(Flags))
		if (InternalFlags.compare_exchange_weak(Old, Old & ~int32(Flags), std::memory_order_acq_rel))
			return true;
	return false;
}

FString UObject::GetPathName(const UObject* StopOuter) const
{
	FString Result;
	if (OuterPrivate && OuterPrivate != StopOuter)
	{
		Result = OuterPrivate->GetPathName(StopOuter);
		const UObject* OuterOuter = OuterPrivate->GetOuter();
		// The colon goes only below an object directly in a package: package /Game/M, then W, L
		// and A give "/Game/M.W:L.A".
		const bool bSubobject =
		    !OuterPrivate->IsA(UPackage::StaticClass()) && OuterOuter && OuterOuter->IsA(UPackage::StaticClass());
		Result += bSubobject ? ':' : '.';
	}
	Result += NamePrivate.ToString();
	return Result;
}

FString UObject::GetFullName() const
{
	return (ClassPrivate ? ClassPrivate->GetName() : FString("None")) + " " + GetPathName();
}

UObject* UObject::GetOutermost() const
{
	const UObject* Top = this;
	while (Top->OuterPrivate)
		Top = Top->OuterPrivate;
	return const_cast<UObject*>(Top);
}

UPackage* UObject::GetPackage() const
{
	return Cast<UPackage>(GetOutermost());
}

bool UObject::IsTemplate(EObjectFlags TemplateTypes) const
{
	for (const UObject* Object = this; Object; Object = Object->OuterPrivate)
		if (Object->HasAnyFlags(TemplateTypes))
			return true;
	return false;
}

UObject* UObject::GetArchetype() const
{
	// An explicit template wins; without one, a default object uses its superclass's default
	// object. A subobject takes the object of the same name and a fitting class inside its outer's
	// archetype, which is found by these same rules. Failing that, the class's default object
	// serves.
	if (TemplatePrivate)
		return TemplatePrivate;
	if (HasAnyFlags(RF_ClassDefaultObject))
	{
		UClass* Super = ClassPrivate->GetSuperClass();
		return Super ? Super->GetDefaultObject() : nullptr;
	}
	if (OuterPrivate && !OuterPrivate->IsA(UPackage::StaticClass()))
		if (UObject* OuterArchetype = OuterPrivate->GetArchetype())
			if (UObject* Sub = StaticFindObjectFast(ClassPrivate, OuterArchetype, NamePrivate))
				return Sub;
	return ClassPrivate->GetDefaultObject();
}

bool UObject::IsA(const UClass* Class) const
{
	return ClassPrivate && ClassPrivate->IsChildOf(Class);
}

bool UObject::IsIn(const UObject* Outer) const
{
	for (const UObject* Object = OuterPrivate; Object; Object = Object->OuterPrivate)
		if (Object == Outer)
			return true;
	return false;
}

UObject* UObject::GetTypedOuter(const UClass* Class) const
{
	for (UObject* Object = OuterPrivate; Object; Object = Object->OuterPrivate)
		if (Object->IsA(Class))
			return Object;
	return nullptr;
}

UWorld* UObject::GetWorld() const
{
	if (HasAnyFlags(RF_ClassDefaultObject))
		return nullptr;
	return OuterPrivate ? OuterPrivate->GetWorld() : nullptr;
}

void UObject::Serialize(FArchive& Ar)
{
	// Loaded once, so the pointer tested is the one called even if the hook is replaced meanwhile.
	if (FSerializeHook Hook = GSerializeHook.load(std::memory_order_acquire))
		Hook(this, Ar);
}

UObject::FSerializeHook UObject::SetSerializeHook(FSerializeHook Hook)
{
	return GSerializeHook.exchange(Hook, std::memory_order_acq_rel);
}

bool UObject::Rename(const TCHAR* NewName, UObject* NewOuter, uint32 Flags)
{
	// Null keeps the present name or outer, so an object cannot be moved to no outer this way.
	const FName TargetName = NewName ? FName(NewName) : NamePrivate;
	UObject* TargetOuter = NewOuter ? NewOuter : OuterPrivate;
	if (Flags & REN_Test)
	{
		// Only asks whether the place is free; the object's own present place counts as free. The
		// real rename below does not give up on a taken name but picks a unique one.
		UObject* Existing = StaticFindObjectFast(nullptr, TargetOuter, TargetName);
		return !Existing || Existing == this;
	}
	FGCScopeGuard Guard;
	if (GetNameHash().Move(this, TargetOuter, TargetName))
		return true;
	const FName Unique = MakeUniqueObjectName(TargetOuter, ClassPrivate, TargetName);
	UE_LOG(LogObject, Warning, "Rename: \"%s\" is taken in \"%s\"; using \"%s\"", *TargetName.ToString(),
	       TargetOuter ? *TargetOuter->GetPathName() : "None", *Unique.ToString());
	return GetNameHash().Move(this, TargetOuter, Unique);
}

bool UObject::ConditionalBeginDestroy()
{
	// fetch_or returns the flags from before, so of several callers only the first runs
	// BeginDestroy.
	int32 Old = InternalFlags.fetch_or(int32(EInternalObjectFlags::BeginDestroyed), std::memory_order_acq_rel);
	if (Old & int32(EInternalObjectFlags::BeginDestroyed))
		return false;
	BeginDestroy();
	return true;
}

bool UObject::ConditionalFinishDestroy()
{
	int32 Old = InternalFlags.fetch_or(int32(EInternalObjectFlags::FinishDestroyed), std::memory_order_acq_rel);
	if (Old & int32(EInternalObjectFlags::FinishDestroyed))
		return false;
	FinishDestroy();
	return true;
}

UFunction* UObject::FindFunction(FName Name) const
{
	return ClassPrivate ? ClassPrivate->FindFunctionByName(Name, true) : nullptr;
}

UFunction* UObject::FindFunctionChecked(FName Name) const
{
	UFunction* Function = FindFunction(Name);
	checkf(Function, "function not found");
	return Function;
}

void UObject::ProcessEvent(UFunction* Function, void* Parms)
{
	check(Function);
	UClass* Owner = Function->GetOwnerClass();
	// The second test lets through functions owned by an interface that the object's class
	// implements.
	checkf(IsA(Owner) || (Owner->HasAnyClassFlags(CLASS_Interface) && ClassPrivate->ImplementsInterface(Owner)),
	       "process-event on an object that is not an instance of the function's class");
	checkf(Parms || Function->GetParmsSize() == 0, "parameters missing");
	if (Function->HasAnyFunctionFlags(FUNC_BlueprintCosmetic) && UE::Object::IsRunningDedicatedServerFor(this))
		return;
	if (Function->HasAnyFunctionFlags(FUNC_Net))
	{
		// The two bits are independent: with both set the call is sent and also runs here, with
		// Remote alone it is only sent, and with neither nothing happens.
		const int32 Callspace = GetFunctionCallspace(Function, Parms);
		if (Callspace & FunctionCallspace::Remote)
			CallRemoteFunction(Function, Parms);
		if (!(Callspace & FunctionCallspace::Local))
			return;
	}
	Function->Invoke(this, Parms);
}

void* UObject::GetInterfaceAddress(UClass* InterfaceClass)
{
	if (!InterfaceClass || !ClassPrivate)
		return nullptr;
	const int32 Offset = ClassPrivate->GetInterfacePointerOffset(InterfaceClass);
	return Offset == INDEX_NONE ? nullptr : reinterpret_cast<uint8*>(this) + Offset;
}

UObject* UObject::CreateDefaultSubobject(FName Name, UClass* Class, bool bTransient)
{
	// Within the constructor the archetype comes from the parameters in progress; later it is
	// worked out by GetArchetype.
	FObjectInitParams* Current = CurrentInitParams();
	const bool bInConstructor = Current && Current->Object == this;
	UObject* Archetype = bInConstructor ? Current->Archetype : GetArchetype();
	UObject* SubArchetype = Archetype ? StaticFindObjectFast(nullptr, Archetype, Name) : nullptr;
	if (SubArchetype && !SubArchetype->IsA(Class))
		SubArchetype = nullptr;
	EObjectFlags Flags = RF_DefaultSubObject | RF_Public | (GetFlags() & RF_Transient);
	if (bTransient)
		Flags |= RF_Transient;
	if (IsTemplate())
		Flags |= RF_ArchetypeObject;
	UObject* Sub = NewObject<UObject>(this, Class, Name, Flags, SubArchetype);
	// Only the default object's subobjects are recorded on the class, not those of each instance.
	if (Sub && HasAnyFlags(RF_ClassDefaultObject))
		ClassPrivate->DefaultSubobjects.Add(Sub);
	return Sub;
}

namespace UE::Object
{
namespace
{
std::atomic<FDedicatedServerQuery> GDedicatedServerQuery{nullptr};
}
void SetDedicatedServerQuery(FDedicatedServerQuery Query)
{
	GDedicatedServerQuery.store(Query);
}
bool IsRunningDedicatedServerFor(const UObject* Object)
{
	// With no query set the answer is no, so cosmetic events run.
	FDedicatedServerQuery Query = GDedicatedServerQuery.load();
	return Query && Query(Object);
}
} // namespace UE::Object
