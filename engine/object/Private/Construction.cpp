/*
 * Takes an object from a request to a usable instance: raw zeroed memory and an array slot, the
 * class constructor, a name hash entry, property values copied from a template or default object,
 * and then private copies of the sub-objects. StaticConstructObject runs that path for ordinary
 * instances and GetDefaultObject for class defaults, while classes, structs, enums, functions and
 * packages take a shorter one that copies no defaults. Types are built in two phases: a create or
 * begin call makes the type, members are added, and a finish call links it. Functions that need
 * both the collection guard and the registration lock take the guard first.
 */
#include "ObjectAllocator.h"
#include "ObjectInternals.h"
#include "UObject/BlueprintGeneratedClass.h"
#include "UObject/Enum.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectErrors.h"
#include "UObject/Package.h"
#include "UObject/ScriptClassBuilder.h"

#include "Core/Log.h"

#include <cstring>
#include <new>
#include <utility>

DEFINE_LOG_CATEGORY_STATIC(LogObject, Log, All)

namespace UE::Object::Private
{
// Recursive because one thread takes it repeatedly: FinishScriptClass holds it while
// GetDefaultObject locks it again, for the class and then for its supers. The mutex is allocated
// once and not deleted, so code that runs during static destruction can still lock it.
std::recursive_mutex& RegistrationLock()
{
	static std::recursive_mutex* Lock = new std::recursive_mutex();
	return *Lock;
}

namespace
{
// Read and replaced under RegistrationLock. Like the lock, it is never destroyed.
UE::Object::FDefaultObjectHook& DefaultObjectHook()
{
	static UE::Object::FDefaultObjectHook* Hook = new UE::Object::FDefaultObjectHook();
	return *Hook;
}

// Allocation and freeing both get their alignment here, so the two agree for one object. It is
// never less than what UObject itself needs.
int32 ObjectAlignment(const UClass* Class)
{
	return std::max<int32>(Class->GetMinAlignment(), int32(alignof(UObject)));
}

// "Door_2" -> ("Door", 2); "Door" -> ("Door", -1).
void SplitNumber(const FString& Text, FString& OutStem, int32& OutNumber)
{
	int32 I = Text.Len();
	while (I > 0 && Text[I - 1] >= '0' && Text[I - 1] <= '9')
		--I;
	// The stem must not be empty, so "_2" stays whole, and so does "Door_" for want of digits. At
	// most nine digits count as a number: 999999999 still fits an int32, while "Door_1234567890"
	// is kept as a stem with -1. Leading zeros are lost: "Door_007" gives ("Door", 7).
	if (I < Text.Len() && I > 1 && Text[I - 1] == '_' && Text.Len() - I < 10)
	{
		OutStem = Text.Left(I - 1);
		OutNumber = FCString::Atoi(*Text.RightChop(I));
		return;
	}
	OutStem = Text;
	OutNumber = -1;
}

// Sub-objects of the class templates (and the archetype's own versions of them), then references to the source's
// sub-objects pointed at the new object's copies.
void InstanceSubobjects(UObject* Object, UObject* Source)
{
	// Null for the default object of a class without a super class, and for an object made while
	// its class's default object is still under construction.
	if (!Source)
		return;
	UClass* Class = Object->GetClass();
	bool bHasTemplates = false;
	for (UClass* C = Class; C && !bHasTemplates; C = C->GetSuperClass())
		bHasTemplates = !C->DefaultSubobjects.IsEmpty();
	if (!bHasTemplates)
		return;
	const bool bIsDefaultObject = Object->HasAnyFlags(RF_ClassDefaultObject);
	// Walks from the most derived class up. When two classes have a template of the same name, the
	// derived one is made first and the base one is then skipped as already present.
	for (UClass* C = Class; C; C = C->GetSuperClass())
		for (int32 I = 0; I < C->DefaultSubobjects.Num(); ++I)
		{
			UObject* Template = C->DefaultSubobjects[I];
			// A sub-object the constructor already made under this name is kept.
			if (!Template || StaticFindObjectFast(nullptr, Object, Template->GetFName()))
				continue;
			// The source's own version carries its edited values, so it is preferred. If it is
			// missing or its class does not derive from the template's, the class template is used
			// instead.
			UObject* Archetype = StaticFindObjectFast(nullptr, Source, Template->GetFName());
			if (!Archetype || !Archetype->IsA(Template->GetClass()))
				Archetype = Template;
			EObjectFlags Flags = RF_DefaultSubObject | RF_Public | (Object->GetFlags() & RF_Transient);
			if (Object->IsTemplate())
				Flags |= RF_ArchetypeObject;
			// Goes back through StaticConstructObject with the archetype as template, so
			// sub-objects nested inside this one are instanced by the same steps.
			UObject* Sub = NewObject<UObject>(Object, Archetype->GetClass(), Template->GetFName(), Flags, Archetype);
			// The copies inside a default object become templates of its own class, so instances
			// copy this class's version and not the super class's.
			if (Sub && bIsDefaultObject)
				Class->DefaultSubobjects.Add(Sub);
		}
	for (FProperty* Property : Class->GetAllProperties())
	{
		const FObjectProperty* ObjectProperty = CastField<FObjectProperty>(Property);
		// A class reference names a type, not a sub-object, so it is never redirected.
		if (!ObjectProperty || CastField<FClassProperty>(Property))
			continue;
		for (int32 I = 0; I < Property->ArrayDim; ++I)
		{
			UObject*& Value = *Property->ContainerPtrToValuePtr<UObject*>(Object, I);
			// Only references to direct children of the source are redirected, matched by name.
			// Others, such as one to a shared asset, keep the copied value, as does a child that
			// has no counterpart in the new object.
			if (Value && Value->GetOuter() == Source)
				if (UObject* Own = StaticFindObjectFast(nullptr, Object, Value->GetFName()))
					Value = Own;
		}
	}
}
} // namespace

// Leaves the object out of the name hash and without copied defaults; both are the caller's next
// steps. The order here matters: the array slot is reserved first so that its index is in Params
// when the constructor runs.
UObject* AllocateAndConstruct(FObjectInitParams& Params)
{
	UClass* Class = Params.Class;
	const int32 Align = ObjectAlignment(Class);
	const int32 Size = std::max<int32>(Class->GetStructureSize(), int32(sizeof(UObject)));
	void* Memory = AllocateObjectMemory(size_t(Size), size_t(Align));
	// Members that the constructor leaves alone start as zero, and so does the script property
	// storage behind the native part.
	std::memset(Memory, 0, size_t(Size));
	Params.Index = GetObjectArray().Allocate(nullptr);
	// A constructor may create further objects, each with its own params. Saving the previous
	// pointer makes the outer construction current again once the inner one ends.
	Params.Previous = CurrentInitParams();
	CurrentInitParams() = &Params;
	PendingInitParams() = &Params;
	Class->ClassConstructor(Memory);
	CurrentInitParams() = Params.Previous;
	UObject* Object = Params.Object;
	// Params.Object has to be filled in during construction; this catches a constructor that did
	// not do so or that built at another address.
	check(Object == Memory);
	// Script properties have no C++ constructor to set them up, so they are initialized once the
	// native part exists.
	for (FProperty* Property : Class->GetScriptProperties())
		Property->InitializeValue_InContainer(Object);
	return Object;
}

// Undoes AllocateAndConstruct in reverse: script values, the C++ destructor, the array slot, then
// the memory. The hash entry goes first, and the class, index and alignment are read early,
// because none can be read from the object after its destructor.
void DestroyAndFree(UObject* Object)
{
	GetNameHash().Remove(Object);
	UClass* Class = Object->GetClass();
	const int32 Index = Object->GetUniqueID();
	const int32 Align = Class ? ObjectAlignment(Class) : int32(alignof(UObject));
	if (Class)
	{
		const TArray<FProperty*>& Script = Class->GetScriptProperties();
		for (int32 I = Script.Num() - 1; I >= 0; --I)
			Script[I]->DestroyValue_InContainer(Object);
	}
	Object->~UObject();
	GetObjectArray().Free(Index);
	FreeObjectMemory(Object, size_t(Align));
}

// Runs after construction, so values copied here replace those the constructor set.
// Params.Template must be an instance of the object's class or null, as every property of that
// class is read from it.
void InitializeNewObject(UObject* Object, FObjectInitParams& Params, bool bCopyTransientsFromTemplate)
{
	UClass* Class = Object->GetClass();
	if (Object->HasAnyFlags(RF_ClassDefaultObject))
	{
		// A script class takes its inherited members from the super class's defaults. A native class's constructor
		// chain has already set them, and may have changed inherited ones, so copying would undo its defaults.
		UObject* SuperDefault = Params.Archetype;
		if (SuperDefault && !Class->IsNative())
			for (FProperty* Property : SuperDefault->GetClass()->GetAllProperties())
				Property->CopyCompleteValue_InContainer(Object, SuperDefault);
		InstanceSubobjects(Object, SuperDefault);
		return;
	}
	// Passing false avoids starting a default object from here. The result is null while that
	// default object is itself under construction.
	UObject* DefaultObject = Class->GetDefaultObject(false);
	UObject* Source = Params.Template ? Params.Template : DefaultObject;
	if (Source)
		for (FProperty* Property : Class->GetAllProperties())
		{
			const UObject* From = Source;
			// Transient values describe the template's own run, so they come from the class
			// defaults unless the caller asked for them.
			if (Params.Template && !bCopyTransientsFromTemplate && Property->HasAnyPropertyFlags(CPF_Transient))
				From = DefaultObject;
			// Without a source object the constructor's value stays.
			if (From && From != Object)
				Property->CopyCompleteValue_InContainer(Object, From);
		}
	// Has to follow the copy, which leaves object members pointing at the source's sub-objects;
	// this step points them at the new object's own.
	InstanceSubobjects(Object, Source);
}

// For objects that describe types. They get no default values and no PostInitProperties call, and
// a taken name is a failed check here, not a refusal that returns null.
UObject* NewTypeObject(UClass* Class, UObject* Outer, FName Name)
{
	FObjectInitParams Params;
	Params.Class = Class;
	Params.Outer = Outer;
	Params.Name = Name;
	Params.Flags = RF_Public;
	UObject* Object = AllocateAndConstruct(Params);
	const bool bAdded = GetNameHash().Add(Object);
	checkf(bAdded, "type object name taken");
	Object->ClearInternalFlags(EInternalObjectFlags::PendingConstruction | EInternalObjectFlags::Async);
	return Object;
}

// Lays the class object out by hand instead of using NewTypeObject, which needs a finished UClass
// to construct from and so could not make UClass itself. The result is not linked or registered
// until FinishNativeClass.
UClass* CreateNativeClass(const FNativeClassParams& Params, UClass*& Constructing)
{
	FString ShortName = Params.CppName;
	// Drops the prefix only before another capital: "AActor" becomes "Actor", while "Ufo" stays as
	// it is.
	if (ShortName.Len() > 1 && (ShortName[0] == 'U' || ShortName[0] == 'A') && ShortName[1] >= 'A' &&
	    ShortName[1] <= 'Z')
		ShortName = ShortName.RightChop(1);
	FObjectInitParams Init;
	Init.Name = FName(ShortName);
	Init.Flags = RF_Public | RF_Standalone;
	Init.Index = GetObjectArray().Allocate(nullptr);
	void* Memory = AllocateObjectMemory(sizeof(UClass), alignof(UClass));
	std::memset(Memory, 0, sizeof(UClass));
	PendingInitParams() = &Init;
	UClass* Class = new (Memory) UClass();
	Class->ClassFlags = Params.Flags | CLASS_Native;
	Class->ClassConstructor = Params.Constructor;
	Class->NativeSize = Params.Size;
	Class->SetPropertiesSize(Params.Size, Params.Alignment);
	// Published before the super class, UClass::StaticClass() and the package are asked for, since
	// those calls can create other types that refer back to this one. Code reading it then sees a
	// class that is still being filled in.
	Constructing = Class;
	if (Params.GetSuper)
	{
		UClass* Super = Params.GetSuper();
		Class->SetSuperStruct(Super);
		Class->ClassConfigName = Super->ClassConfigName;
		// Only these flags pass down. An abstract super class does not make this class abstract.
		Class->ClassFlags |=
		    Super->ClassFlags & (CLASS_Config | CLASS_DefaultConfig | CLASS_Transient | CLASS_Interface);
	}
	FObjectInternals::SetClass(Class, UClass::StaticClass());
	UPackage* Package = CreatePackage(FString("/Script/") + Params.Module);
	FObjectInternals::SetOuter(Class, Package);
	// The hash is searched by outer and name, so the class is added only once its package is set.
	const bool bAdded = GetNameHash().Add(Class);
	checkf(bAdded, "two native classes with one name in a module");
	Class->SetInternalFlags(EInternalObjectFlags::RootSet | EInternalObjectFlags::Native);
	Class->ClearInternalFlags(EInternalObjectFlags::PendingConstruction | EInternalObjectFlags::Async);
	return Class;
}

void FinishNativeClass(UClass* Class)
{
	Class->StaticLink();
	RegisterClass(Class);
}

// The prefix rule is that of classes, for F: "FVector" becomes "Vector". The struct is rooted and
// handed out through Constructing before FinishNativeStruct links it.
UScriptStruct* CreateNativeStruct(const char* CppName, const char* Module, const FStructOps& Ops,
                                  UScriptStruct*& Constructing)
{
	FString ShortName = CppName;
	if (ShortName.Len() > 1 && ShortName[0] == 'F' && ShortName[1] >= 'A' && ShortName[1] <= 'Z')
		ShortName = ShortName.RightChop(1);
	UPackage* Package = CreatePackage(FString("/Script/") + Module);
	UScriptStruct* Struct =
	    static_cast<UScriptStruct*>(NewTypeObject(UScriptStruct::StaticClass(), Package, FName(ShortName)));
	Struct->SetCppStructOps(Ops);
	Struct->AddToRoot();
	Constructing = Struct;
	return Struct;
}

void FinishNativeStruct(UScriptStruct* Struct)
{
	Struct->StaticLink();
}

// Complete in one call, with no finish step. Unlike classes and structs, an enum keeps its full
// C++ name.
UEnum* CreateNativeEnum(const char* CppName, const char* Module, const TArray<TPair<FName, int64>>& Names,
                        bool bEnumClass)
{
	std::lock_guard Lock(RegistrationLock());
	UPackage* Package = CreatePackage(FString("/Script/") + Module);
	UEnum* Enum = static_cast<UEnum*>(NewTypeObject(UEnum::StaticClass(), Package, FName(CppName)));
	Enum->SetEnums(Names, bEnumClass ? UEnum::ECppForm::EnumClass : UEnum::ECppForm::Regular);
	Enum->AddToRoot();
	return Enum;
}

// The owner class is the outer, so a second function of the same name in one class fails the check
// in NewTypeObject. The function is not yet in the class's function table.
UFunction* NewFunctionObject(UClass* Owner, FName Name, EFunctionFlags Flags)
{
	UFunction* Function = static_cast<UFunction*>(NewTypeObject(UFunction::StaticClass(), Owner, Name));
	Function->FunctionFlags = Flags;
	return Function;
}

// Starts a class that AddScriptProperty and the function calls then extend, until
// FinishScriptClass. The parent must already have its final size, because this class's storage
// begins where the parent's ends.
UClass* BeginScriptClass(UClass* ClassOfClass, const FString& ClassPath, UClass* Parent)
{
	check(ClassOfClass && Parent);
	FString PackageName, ClassName;
	// "/Game/Door.Door_C" gives package "/Game/Door" and class "Door_C". Without a dot,
	// "/Game/Door" gives the same pair, the class name being the last path part plus "_C".
	if (!ClassPath.Split(".", &PackageName, &ClassName, ESearchCase::CaseSensitive, ESearchDir::FromEnd))
	{
		PackageName = ClassPath;
		int32 Slash = INDEX_NONE;
		ClassName = ClassPath.FindLastChar('/', Slash) ? ClassPath.RightChop(Slash + 1) + "_C" : ClassPath + "_C";
	}
	FGCScopeGuard Guard;
	std::lock_guard Lock(RegistrationLock());
	UPackage* Package = CreatePackage(PackageName);
	// The old object must move away first, or NewTypeObject would fail on the taken name. The
	// first replaced "Door_C" becomes "Door_C_REPLACED_0", the next one "Door_C_REPLACED_1".
	if (UObject* Old = StaticFindObjectFast(nullptr, Package, FName(ClassName)))
	{
		// A rebuilt class replaces the old one at its path; existing objects keep the old class.
		Old->Rename(*MakeUniqueObjectName(Package, Old->GetClass(), FName(ClassName + "_REPLACED")).ToString(), nullptr,
		            REN_DontCreateRedirectors);
		if (UClass* OldClass = Cast<UClass>(Old))
			UnregisterClass(OldClass);
	}
	UClass* Class = static_cast<UClass*>(NewTypeObject(ClassOfClass, Package, FName(ClassName)));
	Class->SetSuperStruct(Parent);
	// The parent's constructor builds the native part of each instance; AllocateAndConstruct then
	// initializes the script properties.
	Class->ClassConstructor = Parent->ClassConstructor;
	Class->NativeSize = Parent->NativeSize;
	Class->SetPropertiesSize(Parent->GetPropertiesSize(), Parent->GetMinAlignment());
	// CLASS_Native is not passed on, which is what makes InitializeNewObject copy the super
	// class's defaults. CLASS_Abstract is dropped too, so a script class can be instanced under an
	// abstract parent.
	Class->ClassFlags =
	    (Parent->ClassFlags & (CLASS_Config | CLASS_DefaultConfig | CLASS_Transient)) | CLASS_CompiledFromBlueprint;
	Class->ClassConfigName = Parent->ClassConfigName;
	Class->AddToRoot();
	return Class;
}

// Each call enlarges the class by the property's storage. All calls must come before
// FinishScriptClass, which allocates the default object at the size reached by then.
FProperty* AddScriptProperty(UClass* Class, FProperty* (*Create)(const FPropertyParams&), FName Name,
                             EPropertyFlags Flags, int32 Size, int32 Alignment)
{
	FPropertyParams Params;
	Params.Name = Name;
	Params.Flags = Flags;
	Params.Owner.Struct = Class;
	Params.Offset = Class->AllocateStorage(Size, Alignment);
	return Class->AddProperty(Create(Params));
}

UFunction* BeginScriptFunction(UClass* Class, FName Name, EFunctionFlags Flags)
{
	// An override takes its flags from the parent function, whatever the caller passed, except
	// that the caller can add FUNC_BlueprintCosmetic. A parent with Native and Const, overridden
	// with Static and BlueprintCosmetic, gives just BlueprintCosmetic.
	if (UClass* Super = Class->GetSuperClass())
		if (UFunction* Parent = Super->FindFunctionByName(Name, true))
			Flags =
			    (Parent->FunctionFlags & ~(FUNC_Native | FUNC_Static | FUNC_Const)) | (Flags & FUNC_BlueprintCosmetic);
	return NewFunctionObject(Class, Name, Flags);
}

// Call it once the parameters are in place, as they are compared with the parent's here. Until
// AddFunction runs, the class does not know the function.
void FinishScriptFunction(UClass* Class, UFunction* Function)
{
	if (UClass* Super = Class->GetSuperClass())
		if (UFunction* Parent = Super->FindFunctionByName(Function->GetFName(), true))
			checkf(Function->IsSignatureCompatibleWith(Parent), "override does not match the parent's signature");
	Class->AddFunction(Function);
}

// Linking fixes the layout, so it precedes the default object, which in turn must exist to be the
// outer of the sub-object templates. Creating it has already instanced the inherited sub-objects,
// so a new one may not reuse their names.
void FinishScriptClass(UClass* Class, const TArray<std::function<void(UObject*)>>& Defaults,
                       const TArray<FScriptSubobject>& Subobjects)
{
	FGCScopeGuard Guard;
	std::lock_guard Lock(RegistrationLock());
	Class->StaticLink();
	RegisterClass(Class);
	UObject* DefaultObject = Class->GetDefaultObject();
	check(DefaultObject);
	for (const FScriptSubobject& Spec : Subobjects)
	{
		UObject* Template = NewObject<UObject>(DefaultObject, Spec.Class, Spec.Name,
		                                       RF_DefaultSubObject | RF_ArchetypeObject | RF_Public);
		check(Template);
		if (Spec.Init)
			Spec.Init(Template);
		// This list is what InstanceSubobjects reads, so later instances get their own copy of the
		// template.
		Class->DefaultSubobjects.Add(Template);
		if (!Spec.PropertyName.IsNone())
		{
			FObjectPropertyBase* Property =
			    CastField<FObjectPropertyBase>(Class->FindPropertyByName(Spec.PropertyName));
			checkf(Property, "default sub-object for a missing object member");
			// The default object's member points at the template itself; in an instance that
			// copied reference is redirected to the instance's own sub-object.
			Property->SetObjectPropertyValue(Property->ContainerPtrToValuePtr(DefaultObject), Template);
		}
	}
	// Last, so that these functions can reach the sub-objects and the members that refer to them.
	// PostInitProperties and the default object hook have already run by now.
	for (const auto& Fn : Defaults)
		Fn(DefaultObject);
}
} // namespace UE::Object::Private

using namespace UE::Object::Private;

namespace
{
// Atomic, so that constructing an object of a config class reads it without taking the
// registration lock.
std::atomic<UE::Object::FNewConfigObjectHook> GNewConfigObjectHook{nullptr};
}

void UE::Object::SetNewConfigObjectHook(FNewConfigObjectHook Hook)
{
	GNewConfigObjectHook.store(Hook, std::memory_order_release);
}

// Returns the previous hook, which lets a caller restore it or call it from the new one. The lock
// keeps the swap from happening while GetDefaultObject is calling the hook.
UE::Object::FDefaultObjectHook UE::Object::SetDefaultObjectHook(FDefaultObjectHook Hook)
{
	std::lock_guard Lock(RegistrationLock());
	return std::exchange(DefaultObjectHook(), std::move(Hook));
}

// Made on first demand, with the super class's default first. The unlocked read at the top pairs
// with the release store near the end, so another thread sees either null or a finished object.
UObject* UClass::GetDefaultObject(bool bCreateIfNeeded) const
{
	if (UObject* Existing = ClassDefaultObject.load(std::memory_order_acquire))
		return Existing;
	if (!bCreateIfNeeded || !ClassConstructor)
		return nullptr;
	// Lock order everywhere: the collection guard, then the registration lock.
	FGCScopeGuard Guard;
	std::lock_guard Lock(RegistrationLock());
	// Another thread may have finished it while this one waited for the lock. A relaxed read is
	// enough, as the lock already orders the two.
	if (UObject* Existing = ClassDefaultObject.load(std::memory_order_relaxed))
		return Existing;
	// Asked again while the default object is being made (from its own constructor): there is none yet.
	thread_local TArray<const UClass*> Making;
	// The lock is recursive and does not stop the same thread from coming back in, so this
	// per-thread list breaks the cycle.
	if (Making.Contains(this))
		return nullptr;
	Making.Add(this);
	UClass* Super = GetSuperClass();
	UObject* SuperDefault = Super ? Super->GetDefaultObject() : nullptr;
	FObjectInitParams Params;
	Params.Class = const_cast<UClass*>(this);
	Params.Outer = GetOuter();
	Params.Name = GetDefaultObjectName();
	Params.Flags = RF_ClassDefaultObject | RF_Public;
	Params.Archetype = SuperDefault;
	UObject* Object = AllocateAndConstruct(Params);
	GetNameHash().Add(Object);
	InitializeNewObject(Object, Params, false);
	Object->PostInitProperties();
	Object->ClearInternalFlags(EInternalObjectFlags::PendingConstruction | EInternalObjectFlags::Async);
	if (DefaultObjectHook())
		DefaultObjectHook()(Object);
	// Stored after the hook, so a hook that asks for this class's default object on the same
	// thread gets null and must use its argument.
	ClassDefaultObject.store(Object, std::memory_order_release);
	Making.Remove(this);
	return Object;
}

// Bad requests are recorded with RecordRefusal and return null; asking for a class default object
// is a failed check instead.
UObject* StaticConstructObject(const FStaticConstructObjectParameters& In)
{
	UClass* Class = In.Class;
	if (!Class)
	{
		RecordRefusal("no class, or a class not derived from the requested type");
		return nullptr;
	}
	if (Class->HasAnyClassFlags(CLASS_Abstract) || !Class->ClassConstructor)
	{
		RecordRefusal(FString::Printf("class %s is abstract", *Class->GetName()));
		return nullptr;
	}
	if (In.Template && !In.Template->IsA(Class))
	{
		RecordRefusal(
		    FString::Printf("template %s is not an instance of %s", *In.Template->GetPathName(), *Class->GetName()));
		return nullptr;
	}
	UObject* Outer = In.Outer;
	// A package is the only kind of object that may stay without an outer.
	if (!Outer && !Class->IsChildOf(UPackage::StaticClass()))
		Outer = GetTransientPackage();
	const bool bDefaultObject = (In.SetFlags & RF_ClassDefaultObject) != 0;
	checkf(!bDefaultObject, "class default objects are made by GetDefaultObject");
	// Created before any value is copied, so that InitializeNewObject, which does not create it,
	// finds it.
	UObject* DefaultObject = Class->GetDefaultObject();

	FGCScopeGuard Guard;
	FName Name = In.Name;
	const bool bGeneratedName = Name.IsNone();
	auto GenerateName = [Class]
	{ return FName(FString::Printf("%s_%d", *Class->GetName(), Class->NextUniqueNumber())); };
	if (bGeneratedName)
		Name = GenerateName();
	else if (GetNameHash().Find(Outer, Name))
	{
		RecordRefusal(
		    FString::Printf("name %s is taken in %s", *Name.ToString(), Outer ? *Outer->GetPathName() : "None"));
		return nullptr;
	}

	FObjectInitParams Params;
	Params.Class = Class;
	Params.Outer = Outer;
	Params.Name = Name;
	Params.Flags = EObjectFlags(In.SetFlags & ~RF_ClassDefaultObject);
	Params.Template = In.Template;
	Params.Archetype = In.Template ? In.Template : DefaultObject;
	UObject* Object = AllocateAndConstruct(Params);
	// Generated names only collide with names someone chose by hand; take the next number then.
	while (bGeneratedName && !GetNameHash().Add(Object))
		FObjectInternals::SetName(Object, GenerateName());
	// The name was free earlier, but the constructor or another thread may have taken it since, so
	// the finished object is destroyed again.
	if (!bGeneratedName && !GetNameHash().Add(Object))
	{
		DestroyAndFree(Object);
		RecordRefusal(
		    FString::Printf("name %s is taken in %s", *Name.ToString(), Outer ? *Outer->GetPathName() : "None"));
		return nullptr;
	}
	InitializeNewObject(Object, Params, In.bCopyTransientsFromTemplate);
	// Runs after the property copy, which would otherwise overwrite what the hook sets, and before
	// PostInitProperties, which sees the result.
	if (Class->HasAnyClassFlags(CLASS_Config))
		if (UE::Object::FNewConfigObjectHook Hook = GNewConfigObjectHook.load(std::memory_order_acquire))
			Hook(Object);
	Object->PostInitProperties();
	// Async is not cleared here, unlike for default objects and type objects.
	Object->ClearInternalFlags(EInternalObjectFlags::PendingConstruction);
	return Object;
}

// Finds a name that is free at this moment but does not reserve it; a later Add can still fail if
// someone else takes it.
FName MakeUniqueObjectName(UObject* Outer, const UClass* Class, FName BaseName)
{
	if (BaseName.IsNone())
	{
		const FString Stem = Class ? Class->GetName() : FString("Object");
		for (;;)
		{
			const FName Candidate(FString::Printf("%s_%d", *Stem, Class ? Class->NextUniqueNumber() : 0));
			if (!GetNameHash().Find(Outer, Candidate))
				return Candidate;
		}
	}
	FString Stem;
	int32 Number;
	SplitNumber(BaseName.ToString(), Stem, Number);
	// Counting starts after the number in BaseName: "Door_2" tries "Door_3" first and "Door" tries
	// "Door_0". BaseName itself is not tried, even when it is free.
	for (int32 N = Number + 1;; ++N)
	{
		const FName Candidate(FString::Printf("%s_%d", *Stem, N));
		if (!GetNameHash().Find(Outer, Candidate))
			return Candidate;
	}
}

// Packages have no outer, hence the null. The result is null too when an object of another kind
// has that name.
UPackage* FindPackage(const FString& PackageName)
{
	return Cast<UPackage>(GetNameHash().Find(nullptr, FName(PackageName)));
}

UPackage* CreatePackage(const FString& PackageName)
{
	// Fetched before the lock and the lookup, because the first call can build the class, and
	// CreateNativeClass comes back here for its package.
	UClass* PackageClass = UPackage::StaticClass();
	static std::recursive_mutex* Lock = new std::recursive_mutex();
	// Makes lookup and creation one step; otherwise two threads could both miss and the second
	// would fail the name check in NewTypeObject.
	std::lock_guard Guard(*Lock);
	if (UObject* Existing = GetNameHash().Find(nullptr, FName(PackageName)))
		return Cast<UPackage>(Existing);
	UObject* Package = NewTypeObject(PackageClass, nullptr, FName(PackageName));
	// These packages hold the native types, which are rooted as well. Other packages are not
	// rooted here.
	if (PackageName.StartsWith("/Script/"))
		Package->AddToRoot();
	return static_cast<UPackage*>(Package);
}

UPackage* GetTransientPackage()
{
	// The static initializer runs once even when threads race, so the package is created and
	// rooted a single time.
	static UPackage* Package = []
	{
		UPackage* P = CreatePackage("/Engine/Transient");
		P->AddToRoot();
		return P;
	}();
	return Package;
}
