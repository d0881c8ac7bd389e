// Config members of objects: loading into class default objects and new objects, SaveConfig, and the settings
// base class.
#include "Engine/DeveloperSettings.h"
#include "Engine/ScopedSettingsOverride.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/PropertyTypes.h"

#include "Core/ConfigCacheIni.h"

#include <new>

IMPLEMENT_CLASS(UDeveloperSettings, DeveloperSettings)

namespace
{
// The class must both carry the config flag and name a config file; loading and saving do nothing
// for any other class.
bool HasConfig(const UClass* Class)
{
	return Class && Class->HasAnyClassFlags(CLASS_Config) && !Class->ClassConfigName.IsNone();
}

FString SectionFor(const FProperty* Property, const UClass* ObjectClass)
{
	// A global config member uses the section of the class that declares it, so subclasses share
	// one value. Other members use the object's own class, so a subclass has its own section and
	// does not read its parent's here.
	const UClass* Owner = Property->HasAnyPropertyFlags(CPF_GlobalConfig) ? Property->GetOwnerClass() : nullptr;
	return (Owner ? Owner : ObjectClass)->GetPathName();
}

FString KeyFor(const FProperty* Property, int32 Index)
{
	// A fixed array of three named Speed uses the keys Speed[0], Speed[1] and Speed[2]; a single
	// value uses plain Speed.
	return Property->ArrayDim > 1 ? FString::Printf("%s[%d]", *Property->GetName(), Index) : Property->GetName();
}

// Aligned storage for one element, built and torn down with the property's own operations.
class FScratch
{
public:
	explicit FScratch(const FProperty* InProperty) : Property(InProperty)
	{
		// At least one byte is requested, even if the property reports a size of zero. The memory
		// is raw until InitializeValue runs, and the property must outlive this object because the
		// destructor needs it.
		Memory = ::operator new(size_t(std::max(Property->GetElementSize(), 1)), std::align_val_t(Align()));
		Property->InitializeValue(Memory);
	}
	~FScratch()
	{
		Property->DestroyValue(Memory);
		::operator delete(Memory, std::align_val_t(Align()));
	}
	FScratch(const FScratch&) = delete;
	FScratch& operator=(const FScratch&) = delete;
	void* Get() const { return Memory; }

private:
	// Used for both allocation and release, which must name the same alignment.
	size_t Align() const { return size_t(std::max<int32>(Property->GetMinAlignment(), alignof(void*))); }
	const FProperty* Property;
	void* Memory = nullptr;
};

// One config value into Value. Bad text leaves the value as it was; a reference that cannot be resolved becomes
// null. A bare (unquoted) string or name is the whole value, commas included.
void ImportConfigValue(const FProperty* Property, const FString& Text, void* Value)
{
	const FString Trimmed = Text.TrimStartAndEnd();
	if ((CastField<FStrProperty>(Property) || CastField<FNameProperty>(Property)) && !Trimmed.StartsWith("\""))
	{
		if (CastField<FStrProperty>(Property))
			*static_cast<FString*>(Value) = Trimmed;
		else
			*static_cast<FName*>(Value) = (Trimmed.IsEmpty() || Trimmed == "None") ? FName() : FName(Trimmed);
		return;
	}
	// Parsing works on a scratch copy, so an import that fails half way cannot leave Value partly
	// changed. Starting from the current value lets struct text that names only some members keep
	// the others.
	FScratch Scratch(Property);
	Property->CopySingleValue(Scratch.Get(), Value);
	if (Property->ImportText(*Trimmed, Scratch.Get()))
		Property->CopySingleValue(Value, Scratch.Get());
	else if (const FObjectPropertyBase* Object = CastField<FObjectPropertyBase>(Property);
	         Object && !CastField<FSoftObjectProperty>(Property))
		Object->SetObjectPropertyValue(Value, nullptr);
}

void LoadConfigHook(UObject* Object)
{
	// Passes no cache, so hooked objects read from the global one.
	Object->LoadConfig();
}

// The constructor of the global instance installs both hooks during static initialisation, so no
// start-up call is needed.
struct FInstallConfigHooks
{
	FInstallConfigHooks()
	{
		UE::Object::SetDefaultObjectHook(&LoadConfigHook);
		UE::Object::SetNewConfigObjectHook(&LoadConfigHook);
	}
} GInstallConfigHooks;
} // namespace

// Only keys that exist change anything; a member without one keeps the value it had. A null Config
// means the global cache.
void UObject::LoadConfig(FConfigCacheIni* Config)
{
	UClass* Class = GetClass();
	if (!HasConfig(Class))
		return;
	FConfigCacheIni& Cache = Config ? *Config : FConfigCacheIni::Get();
	const FString Filename = FConfigCacheIni::GetConfigFilename(Class->ClassConfigName.ToString());
	for (FProperty* Property : Class->GetAllProperties())
	{
		if (!Property->HasAnyPropertyFlags(CPF_Config))
			continue;
		const FString Section = SectionFor(Property, Class);
		if (const FArrayProperty* Array = CastField<FArrayProperty>(Property))
		{
			TArray<FString> Values;
			// No entry keeps the present elements. Once values are found they replace the whole
			// array, so nothing is merged with the defaults.
			if (!Cache.GetArray(Section, Property->GetName(), Values, Filename))
				continue;
			FScriptArrayHelper Helper(Array, Property->ContainerPtrToValuePtr(this));
			Helper.EmptyValues();
			// The element is added before its address is taken, since growing the array can move
			// its storage. Text that fails to parse still leaves an element, so the count matches
			// the number of entries.
			for (const FString& Text : Values)
				ImportConfigValue(Array->Inner, Text, Helper.GetRawPtr(Helper.AddValue()));
			continue;
		}
		for (int32 Index = 0; Index < Property->ArrayDim; ++Index)
		{
			FString Text;
			// Elements of a fixed array are looked up one by one: with only Speed[1] in the file,
			// elements 0 and 2 stay as they were.
			if (Cache.GetString(Section, KeyFor(Property, Index), Text, Filename))
				ImportConfigValue(Property, Text, Property->ContainerPtrToValuePtr(this, Index));
		}
	}
}

// Uses the same sections and keys as LoadConfig, so the two must be changed together. Members are
// written even when they equal the class defaults.
void UObject::SaveConfig(FConfigCacheIni* Config)
{
	UClass* Class = GetClass();
	if (!HasConfig(Class))
		return;
	FConfigCacheIni& Cache = Config ? *Config : FConfigCacheIni::Get();
	const FString Filename = FConfigCacheIni::GetConfigFilename(Class->ClassConfigName.ToString());
	for (FProperty* Property : Class->GetAllProperties())
	{
		if (!Property->HasAnyPropertyFlags(CPF_Config))
			continue;
		const FString Section = SectionFor(Property, Class);
		if (const FArrayProperty* Array = CastField<FArrayProperty>(Property))
		{
			FScriptArrayHelper Helper(Array, Property->ContainerPtrToValuePtr(this));
			TArray<FString> Values;
			for (int32 I = 0; I < Helper.Num(); ++I)
				Values.Add(Array->Inner->ExportText(Helper.GetRawPtr(I)));
			Cache.SetArray(Section, Property->GetName(), Values, Filename);
			continue;
		}
		for (int32 Index = 0; Index < Property->ArrayDim; ++Index)
			Cache.SetString(Section, KeyFor(Property, Index),
			                Property->ExportText(Property->ContainerPtrToValuePtr(this, Index)), Filename);
	}
	// Flushed once after the loop, not once per member.
	Cache.Flush(Filename);
}

// The block has the class's size and property offsets but is not an object: no UObject constructor
// runs, and only the reflected properties are set up. Object must not be null.
FPropertyValuesSnapshot::FPropertyValuesSnapshot(const UObject* Object) : Class(Object->GetClass())
{
	const size_t Align = size_t(std::max<int32>(Class->GetMinAlignment(), alignof(UObject)));
	Memory = ::operator new(size_t(std::max(Class->GetStructureSize(), 1)), std::align_val_t(Align));
	for (FProperty* Property : Class->GetAllProperties())
	{
		// Raw memory has to be initialised before copying, because assigning to a string or array
		// expects a valid value there.
		Property->InitializeValue_InContainer(Memory);
		Property->CopyCompleteValue_InContainer(Memory, Object);
	}
}

FPropertyValuesSnapshot::~FPropertyValuesSnapshot()
{
	// Properties are destroyed before the memory goes, so strings and arrays release what they
	// own.
	for (FProperty* Property : Class->GetAllProperties())
		Property->DestroyValue_InContainer(Memory);
	::operator delete(Memory, std::align_val_t(size_t(std::max<int32>(Class->GetMinAlignment(), alignof(UObject)))));
}

void FPropertyValuesSnapshot::Restore(UObject* Object) const
{
	// The class must be exactly the same, not a subclass, since the offsets come from it. The
	// snapshot is only read, so it can be restored more than once.
	check(Object && Object->GetClass() == Class);
	for (FProperty* Property : Class->GetAllProperties())
		Property->CopyCompleteValue_InContainer(Object, Memory);
}
