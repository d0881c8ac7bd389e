// UClass: the reflected type of an object: super chain, flags, members, functions, interfaces, config name and
// the class default object. Script classes built at run time are UClass objects too.
#pragma once

#include "Core/Map.h"
#include "UObject/Struct.h"

class UFunction;

struct FImplementedInterface
{
	UClass* Class = nullptr;
	// Offset of the native interface part inside the object; INDEX_NONE for script-only implementers.
	int32 PointerOffset = INDEX_NONE;
	bool bImplementedByK2 = false;
};

class UClass : public UStruct
{
	DECLARE_CLASS(UClass, UStruct)

	using FClassConstructor = void (*)(void* Memory);

	UClass* GetSuperClass() const { return static_cast<UClass*>(SuperStruct); }
	bool IsChildOf(const UClass* Other) const { return UStruct::IsChildOf(Other); }
	template <typename T>
	bool IsChildOf() const
	{
		return IsChildOf(T::StaticClass());
	}

	EClassFlags ClassFlags = CLASS_None;
	bool HasAnyClassFlags(EClassFlags Flags) const { return (ClassFlags & Flags) != 0; }
	bool HasAllClassFlags(EClassFlags Flags) const { return (ClassFlags & Flags) == Flags; }
	bool IsNative() const { return HasAnyClassFlags(CLASS_Native); }
	// True for classes standing for ones compiled from designer assets (script classes).
	bool IsBlueprintGenerated() const { return HasAnyClassFlags(CLASS_CompiledFromBlueprint); }

	// Config file the class's config members live in ("Engine", "Game", "QvlUser"); none when it has none.
	FName ClassConfigName;
	FName GetConfigName() const { return ClassConfigName; }
	bool IsDefaultConfig() const { return HasAnyClassFlags(CLASS_DefaultConfig); }

	// Runs the nearest native constructor in place.
	FClassConstructor ClassConstructor = nullptr;
	// Size of the native part; appended script members follow it.
	int32 NativeSize = 0;

	// The class default object, made on first use ("Default__" + class name). Config fills it before it is handed
	// out (see SetDefaultObjectHook).
	UObject* GetDefaultObject(bool bCreateIfNeeded = true) const;
	template <typename T>
	T* GetDefaultObject() const
	{
		return static_cast<T*>(GetDefaultObject());
	}
	FName GetDefaultObjectName() const;

	// Interfaces this class declares itself; ImplementsInterface also looks at super classes.
	const TArray<FImplementedInterface>& GetInterfaces() const { return Interfaces; }
	void AddInterface(const FImplementedInterface& Entry);
	bool ImplementsInterface(const UClass* InterfaceClass) const;
	// The native interface part's offset, INDEX_NONE when not implemented natively.
	int32 GetInterfacePointerOffset(const UClass* InterfaceClass) const;

	// The most-derived function called Name: this class, then (when asked) the super classes, then interfaces.
	UFunction* FindFunctionByName(FName Name, bool bIncludeSuper = true) const;
	void AddFunction(UFunction* Function);
	const TMap<FName, UFunction*>& GetFunctionMap() const { return FunctionMap; }

	// Default sub-objects on the class default object (templates), found by name along the super chain.
	TArray<UObject*> DefaultSubobjects;
	UObject* FindTemplateByName(FName Name) const;

	// Members that live after the native part and are constructed by the object system, supers' included.
	const TArray<FProperty*>& GetScriptProperties() const { return ScriptProperties; }

	// Drops the class's members, functions and defaults (a recompiled script class does this first).
	virtual void PurgeClass(bool bRecompilingOnLoad);

	// Next number for generated names "ClassName_N".
	int32 NextUniqueNumber() const { return ClassUnique.fetch_add(1, std::memory_order_relaxed); }

	void StaticLink() override;
	void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
	friend struct UE::Object::Private::FObjectInternals;
	// FindFunctionByName without the per-thread answers it keeps (which any change of a type's super, functions or
	// interfaces drops).
	UFunction* SearchFunction(FName Name, bool bIncludeSuper) const;
	TMap<FName, UFunction*> FunctionMap;
	TArray<FImplementedInterface> Interfaces;
	TArray<FProperty*> ScriptProperties;
	mutable std::atomic<UObject*> ClassDefaultObject{nullptr};
	mutable std::atomic<int32> ClassUnique{0};
};

// GetDefault<T>(): the class default object of T.
template <typename T>
const T* GetDefault()
{
	return static_cast<const T*>(T::StaticClass()->GetDefaultObject());
}
template <typename T>
T* GetMutableDefault()
{
	return static_cast<T*>(T::StaticClass()->GetDefaultObject());
}
