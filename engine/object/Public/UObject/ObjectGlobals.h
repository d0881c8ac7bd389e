// Creating, finding and loading objects: NewObject, StaticFindObject, StaticLoadClass and the hooks other modules
// fill in (config into class default objects, the dedicated-server query).
#pragma once

#include "UObject/Class.h"
#include "UObject/Package.h"

#include <functional>

struct FStaticConstructObjectParameters
{
	UClass* Class = nullptr;
	UObject* Outer = nullptr;
	FName Name;
	EObjectFlags SetFlags = RF_NoFlags;
	// The template to copy reflected values from; it becomes the archetype. Must be an instance of Class.
	UObject* Template = nullptr;
	// With a template: take transient members from the template too, not from the class default object.
	bool bCopyTransientsFromTemplate = false;
};

// Null (with a recorded refused-creation error) for a missing or abstract class, a template of another class, or
// an explicit name already taken under the outer.
UObject* StaticConstructObject(const FStaticConstructObjectParameters& Params);

template <typename T>
T* NewObject(UObject* Outer = nullptr, UClass* Class = nullptr, FName Name = NAME_None, EObjectFlags Flags = RF_NoFlags,
             UObject* Template = nullptr)
{
	FStaticConstructObjectParameters Params;
	Params.Class = Class ? Class : T::StaticClass();
	if (Class && !Class->IsChildOf(T::StaticClass()))
		Params.Class = nullptr; // refused below, with the error recorded
	Params.Outer = Outer;
	Params.Name = Name;
	Params.SetFlags = Flags;
	Params.Template = Template;
	return static_cast<T*>(StaticConstructObject(Params));
}
template <typename T>
T* NewObject(UObject* Outer, FName Name, EObjectFlags Flags = RF_NoFlags, UObject* Template = nullptr)
{
	return NewObject<T>(Outer, T::StaticClass(), Name, Flags, Template);
}

// Base (or the class name when none) with a numeric suffix, free under Outer. A trailing "_digits" in Base is taken as
// the number to continue from.
FName MakeUniqueObjectName(UObject* Outer, const UClass* Class, FName BaseName = NAME_None);

// The object called Name directly under Outer (any class when Class is null). Safe from any thread.
UObject* StaticFindObjectFast(UClass* Class, UObject* Outer, FName Name, bool bExactClass = false);
// Finds by path ("/Pkg/Name.Object:Sub"), or under Outer when given; a bare name finds a class by short name or
// the first object with that name. Safe from any thread.
UObject* StaticFindObject(UClass* Class, UObject* Outer, const FString& Path, bool bExactClass = false);
template <typename T>
T* FindObject(UObject* Outer, const FString& Path)
{
	return static_cast<T*>(StaticFindObject(T::StaticClass(), Outer, Path));
}
// Finds, else loads through the asset registry; null when missing or not of Class.
UObject* StaticLoadObject(UClass* Class, UObject* Outer, const FString& Path);
// The class at Path when it derives from Base; null when missing or not derived.
UClass* StaticLoadClass(UClass* Base, UObject* Outer, const FString& Path);
template <typename T>
T* LoadObject(UObject* Outer, const FString& Path)
{
	return static_cast<T*>(StaticLoadObject(T::StaticClass(), Outer, Path));
}
template <typename T>
UClass* LoadClass(UObject* Outer, const FString& Path)
{
	return StaticLoadClass(T::StaticClass(), Outer, Path);
}
// A registered class by path ("/Script/Module.Class") or short name ("Class"); null when unknown.
UClass* FindClassByName(const FString& NameOrPath);

UPackage* GetTransientPackage();
// Finds or makes the package with this long name ("/Script/Module", "/Game/Dir/Asset").
UPackage* CreatePackage(const FString& PackageName);
UPackage* FindPackage(const FString& PackageName);

namespace UE::Object
{
// Called on each class default object after it is made and before it is handed out (config loading).
using FDefaultObjectHook = std::function<void(UObject* DefaultObject)>;
FDefaultObjectHook SetDefaultObjectHook(FDefaultObjectHook Hook); // returns the hook it replaces
// Called on each new object of a config class after its values are copied and before PostInitProperties.
using FNewConfigObjectHook = void (*)(UObject* Object);
void SetNewConfigObjectHook(FNewConfigObjectHook Hook);
// Whether cosmetic functions must be skipped for an object (a dedicated server); the framework fills it in.
using FDedicatedServerQuery = bool (*)(const UObject* Object);
void SetDedicatedServerQuery(FDedicatedServerQuery Query);
bool IsRunningDedicatedServerFor(const UObject* Object);
} // namespace UE::Object
