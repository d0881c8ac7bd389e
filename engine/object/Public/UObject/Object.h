// UObject: the base of every reflected, collected object: name, class, outer, flags, lifetime hooks and
// process-event.
#pragma once

#include "Core/Archive.h"
#include "Core/Array.h"
#include "Core/Name.h"
#include "UObject/LifetimeProperty.h"
#include "UObject/ObjectMacros.h"

#include <atomic>

class UClass;
class UFunction;
class UPackage;
class UWorld;
class FReferenceCollector;
class FConfigCacheIni;

namespace UE::Object::Private
{
struct FObjectInternals;
template <typename T>
UClass* GetNativeClass(const char* Module);
// Registers a native type when the program starts.
struct FAutoRegisterType
{
	template <typename Fn>
	explicit FAutoRegisterType(Fn Register)
	{
		Register();
	}
};
} // namespace UE::Object::Private

// The structured-record form of serialisation; it forwards to the archive form.
struct FStructuredArchiveRecord
{
	FArchive& Ar;
	FArchive& GetUnderlyingArchive() const { return Ar; }
};

// Where a function call goes; networking fills in the remote cases.
namespace FunctionCallspace
{
enum Type
{
	Absorbed = 0x0,
	Remote = 0x1,
	Local = 0x2,
};
}

class UObject
{
	DECLARE_CLASS(UObject, UObject)

	UObject();
	virtual ~UObject();
	UObject(const UObject&) = delete;
	UObject& operator=(const UObject&) = delete;

	// Identity.
	FName GetFName() const { return NamePrivate; }
	FString GetName() const { return NamePrivate.ToString(); }
	UClass* GetClass() const { return ClassPrivate; }
	UObject* GetOuter() const { return OuterPrivate; }
	// The object-table index; stable for the object's life.
	int32 GetUniqueID() const { return InternalIndex; }
	// "/Script/Module.Class", "/Game/Dir/BP_X.BP_X_C", "/Game/Map.Map:Level.Actor".
	FString GetPathName(const UObject* StopOuter = nullptr) const;
	// Class name, a space, then the path name.
	FString GetFullName() const;
	UPackage* GetPackage() const;
	UObject* GetOutermost() const;

	// Object flags.
	EObjectFlags GetFlags() const { return EObjectFlags(ObjectFlags.load(std::memory_order_relaxed)); }
	bool HasAnyFlags(EObjectFlags Flags) const { return (GetFlags() & Flags) != 0; }
	bool HasAllFlags(EObjectFlags Flags) const { return (GetFlags() & Flags) == Flags; }
	void SetFlags(EObjectFlags Flags) { ObjectFlags.fetch_or(Flags, std::memory_order_relaxed); }
	void ClearFlags(EObjectFlags Flags) { ObjectFlags.fetch_and(~uint32(Flags), std::memory_order_relaxed); }

	// Internal (lifetime) flags, an atomic word.
	EInternalObjectFlags GetInternalFlags() const
	{
		return EInternalObjectFlags(InternalFlags.load(std::memory_order_acquire));
	}
	bool HasAnyInternalFlags(EInternalObjectFlags Flags) const
	{
		return (int32(GetInternalFlags()) & int32(Flags)) != 0;
	}
	void SetInternalFlags(EInternalObjectFlags Flags)
	{
		InternalFlags.fetch_or(int32(Flags), std::memory_order_acq_rel);
	}
	void ClearInternalFlags(EInternalObjectFlags Flags)
	{
		InternalFlags.fetch_and(~int32(Flags), std::memory_order_acq_rel);
	}
	// The raw word, for callers that run their own compare-and-swap loop.
	std::atomic<int32>& GetInternalFlagsWord() { return InternalFlags; }
	// Clears Flags with a compare-and-swap; false when none of them was set.
	bool AtomicallyClearInternalFlags(EInternalObjectFlags Flags);

	bool IsUnreachable() const { return HasAnyInternalFlags(EInternalObjectFlags::Unreachable); }
	bool IsGarbage() const { return HasAnyInternalFlags(EInternalObjectFlags::Garbage); }
	// Begin-destroy or finish-destroy has started.
	bool IsBeingDestroyed() const
	{
		return HasAnyInternalFlags(EInternalObjectFlags::BeginDestroyed | EInternalObjectFlags::FinishDestroyed);
	}
	bool IsUnderConstruction() const { return HasAnyInternalFlags(EInternalObjectFlags::PendingConstruction); }
	// Garbage objects stop being kept alive by reflected references, which the next collection clears.
	void MarkAsGarbage() { SetInternalFlags(EInternalObjectFlags::Garbage); }
	void ClearGarbage() { ClearInternalFlags(EInternalObjectFlags::Garbage); }
	void AddToRoot() { SetInternalFlags(EInternalObjectFlags::RootSet); }
	void RemoveFromRoot() { ClearInternalFlags(EInternalObjectFlags::RootSet); }
	bool IsRooted() const { return HasAnyInternalFlags(EInternalObjectFlags::RootSet); }

	// True when this object or one of its outers is a class default object or an archetype.
	bool IsTemplate(EObjectFlags TemplateTypes = RF_ArchetypeObject | RF_ClassDefaultObject) const;
	// The object this one was made from: its template, else the matching sub-object of its outer's archetype, else
	// its class default object (a class default object's archetype is its super class's).
	UObject* GetArchetype() const;

	bool IsA(const UClass* Class) const;
	template <typename T>
	bool IsA() const
	{
		return IsA(T::StaticClass());
	}
	// True when Outer is somewhere on this object's outer chain.
	bool IsIn(const UObject* Outer) const;
	UObject* GetTypedOuter(const UClass* Class) const;
	template <typename T>
	T* GetTypedOuter() const
	{
		return static_cast<T*>(GetTypedOuter(T::StaticClass()));
	}

	// Follows the outer chain; class default objects and objects under one have no world.
	virtual UWorld* GetWorld() const;

	// Lifetime hooks.
	virtual void PostInitProperties() {}
	virtual void PostLoad() {}
	// Runs after the collector found the object unreachable (the flags are already set) or on a conditional
	// begin-destroy.
	virtual void BeginDestroy() {}
	virtual void FinishDestroy() {}
	// Native references the collector should follow; call Super.
	virtual void AddReferencedObjects(FReferenceCollector& Collector) {}

	// The default writes the reflected properties through the installed serialiser (see SetSerializeHook).
	virtual void Serialize(FArchive& Ar);
	virtual void Serialize(FStructuredArchiveRecord Record) { Serialize(Record.GetUnderlyingArchive()); }

	// Config members (CPF_Config) from or into the class's config file ("Engine", "Game", "QvlUser", ...), section
	// "/Script/<Module>.<Class>"; null means the engine-wide cache. SaveConfig also writes the file. Class default
	// objects and new objects of config classes load theirs when they are made.
	void LoadConfig(FConfigCacheIni* Config = nullptr);
	void SaveConfig(FConfigCacheIni* Config = nullptr);

	// Keeps the name unless NewName is given; a name taken in the target outer becomes a unique one, with a warning.
	virtual bool Rename(const TCHAR* NewName = nullptr, UObject* NewOuter = nullptr, uint32 Flags = REN_None);

	// Runs BeginDestroy once, setting the begin-destroyed flag first. False when it had already run.
	bool ConditionalBeginDestroy();
	bool ConditionalFinishDestroy();

	// Functions and process-event.
	UFunction* FindFunction(FName Name) const;
	UFunction* FindFunctionChecked(FName Name) const;
	// Runs Function on this object; Parms may be null when it has no parameters. May be called from any thread.
	virtual void ProcessEvent(UFunction* Function, void* Parms);
	// Where a net function runs; local unless networking says otherwise.
	virtual int32 GetFunctionCallspace(UFunction* Function, void* Parms) { return FunctionCallspace::Local; }
	// Sends a call to a remote peer; true when it was sent.
	virtual bool CallRemoteFunction(UFunction* Function, void* Parms) { return false; }
	// The members a net layer replicates for this object, in the order they are sent.
	virtual void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const {}
	// Whether the object can be referenced across the network (as a sub-object of a replicated actor).
	virtual bool IsSupportedForNetworking() const { return false; }

	// The address of the native interface part for InterfaceClass, or null (also for script-only implementers).
	void* GetInterfaceAddress(UClass* InterfaceClass);

	template <typename T>
	T* CreateDefaultSubobject(FName Name, bool bTransient = false)
	{
		return static_cast<T*>(CreateDefaultSubobject(Name, T::StaticClass(), bTransient));
	}
	UObject* CreateDefaultSubobject(FName Name, UClass* Class, bool bTransient = false);

	// The hook behind the default Serialize; the tagged-property serialiser installs itself here.
	// Returns the hook it replaces, so a caller can put it back.
	using FSerializeHook = void (*)(UObject* Object, FArchive& Ar);
	static FSerializeHook SetSerializeHook(FSerializeHook Hook);

private:
	friend struct UE::Object::Private::FObjectInternals;
	std::atomic<uint32> ObjectFlags{0};
	std::atomic<int32> InternalFlags{0};
	int32 InternalIndex = INDEX_NONE;
	FName NamePrivate;
	UClass* ClassPrivate = nullptr;
	UObject* OuterPrivate = nullptr;
	UObject* TemplatePrivate = nullptr;
};

// Not null and not garbage.
inline bool IsValid(const UObject* Object)
{
	return Object && !Object->IsGarbage();
}

namespace UE::Object::Private
{
template <typename T>
concept CInterfaceType = requires
{
	typename T::UClassType;
}
&&!std::is_base_of_v<UObject, T>;
} // namespace UE::Object::Private

// Cast to an object class, or to a native interface (null for script-only implementers).
template <typename To, typename From>
To* Cast(From* Object)
{
	if constexpr (UE::Object::Private::CInterfaceType<To>)
	{
		if (!Object)
			return nullptr;
		UObject* Base = const_cast<UObject*>(static_cast<const UObject*>(Object));
		return static_cast<To*>(Base->GetInterfaceAddress(To::UClassType::StaticClass()));
	}
	else
		return Object && Object->IsA(To::StaticClass()) ? static_cast<To*>(Object) : nullptr;
}
template <typename To, typename From>
const To* Cast(const From* Object)
{
	return Cast<To>(const_cast<From*>(Object));
}
template <typename To, typename From>
To* CastChecked(From* Object)
{
	To* Result = Cast<To>(Object);
	check(Result || !Object);
	return Result;
}
