// TScriptClassBuilder: builds a script class at run time (the stand-in for a class compiled from a designer asset)
// on a native or script parent: appended members of any reflectable type, functions with C++ bodies (which
// override native and interface events by name), interfaces, class defaults and default sub-objects. The class
// object is of ClassType, so plug-ins can use their own UClass subclasses.
#pragma once

#include "UObject/BlueprintGeneratedClass.h"
#include "UObject/FunctionCall.h"

#include <functional>

namespace UE::Object::Private
{
// Makes the class object at ClassPath ("/Game/Dir/BP_X.BP_X_C") with Parent as super. A class already at that
// path is renamed out of the way (its instances keep it).
UClass* BeginScriptClass(UClass* ClassOfClass, const FString& ClassPath, UClass* Parent);
FProperty* AddScriptProperty(UClass* Class, FProperty* (*Create)(const FPropertyParams&), FName Name,
                             EPropertyFlags Flags, int32 Size, int32 Alignment);
UFunction* BeginScriptFunction(UClass* Class, FName Name, EFunctionFlags Flags);
void FinishScriptFunction(UClass* Class, UFunction* Function);
struct FScriptSubobject
{
	FName Name;
	UClass* Class = nullptr;
	FName PropertyName;
	std::function<void(UObject*)> Init;
};
void FinishScriptClass(UClass* Class, const TArray<std::function<void(UObject*)>>& Defaults,
                       const TArray<FScriptSubobject>& Subobjects);
} // namespace UE::Object::Private

template <typename ClassType = UBlueprintGeneratedClass>
class TScriptClassBuilder
{
	static_assert(std::is_base_of_v<UClass, ClassType>);

public:
	TScriptClassBuilder(const FString& ClassPath, UClass* Parent)
	    : Class(static_cast<ClassType*>(
	          UE::Object::Private::BeginScriptClass(ClassType::StaticClass(), ClassPath, Parent)))
	{
	}

	// The class under construction (its data lists can be filled directly).
	ClassType* GetClass() const { return Class; }

	// Appends a member stored after the parent's members.
	template <typename T>
	FProperty* AddProperty(FName Name, EPropertyFlags Flags = CPF_None)
	{
		return UE::Object::Private::AddScriptProperty(
		    Class, [](const FPropertyParams& P) { return CreatePropertyForType<T>(P); }, Name, Flags, int32(sizeof(T)),
		    int32(alignof(T)));
	}

	// A function with signature Sig = R(A...) whose body is Fn(UObject* Self, A... Args) -> R. A parent function
	// of the same name (a native or interface event) is overridden; its flags are kept and the signatures must match.
	template <typename Sig, typename Fn>
	UFunction* AddFunction(FName Name, std::initializer_list<const char*> ParamNames, Fn Body,
	                       EFunctionFlags Flags = FUNC_BlueprintCallable)
	{
		UFunction* Function = UE::Object::Private::BeginScriptFunction(Class, Name, Flags);
		UE::Object::Private::TSignature<Sig>::Define(Function, ParamNames, std::move(Body));
		UE::Object::Private::FinishScriptFunction(Class, Function);
		return Function;
	}

	// Declared only; objects of the class have no native interface part.
	void AddInterface(UClass* InterfaceClass)
	{
		FImplementedInterface Entry;
		Entry.Class = InterfaceClass;
		Entry.bImplementedByK2 = true;
		Class->AddInterface(Entry);
	}
	template <typename I>
	void AddInterface()
	{
		AddInterface(I::UClassType::StaticClass());
	}

	// A value for the class default object (and so for new objects).
	template <typename T>
	void SetDefault(FName PropertyName, T Value)
	{
		Defaults.Add(
		    [PropertyName, Value = std::move(Value)](UObject* DefaultObject)
		    {
			    FProperty* Property = DefaultObject->GetClass()->FindPropertyByName(PropertyName);
			    checkf(Property && Property->IsCppType<T>(), "default for a missing member or of the wrong type");
			    Property->SetValue_InContainer(DefaultObject, Value);
		    });
	}
	// Any change to the class default object, run in order with SetDefault.
	void ModifyDefaults(std::function<void(UObject*)> Fn) { Defaults.Add(std::move(Fn)); }

	// A default sub-object (template) on the class default object; each new object gets its own copy with the same
	// name. With PropertyName, that object member refers to it.
	void AddDefaultSubobject(FName Name, UClass* SubobjectClass, FName PropertyName = NAME_None,
	                         std::function<void(UObject*)> Init = {})
	{
		Subobjects.Add({Name, SubobjectClass, PropertyName, std::move(Init)});
	}

	void SetClassFlags(EClassFlags Flags) { Class->ClassFlags |= Flags; }
	void SetConfigName(FName ConfigName, bool bDefaultConfig = false)
	{
		Class->ClassConfigName = ConfigName;
		Class->ClassFlags |= CLASS_Config | (bDefaultConfig ? CLASS_DefaultConfig : CLASS_None);
	}

	// Links the class and makes its default object; the class can be used (and found by path) from here on.
	ClassType* Build()
	{
		UE::Object::Private::FinishScriptClass(Class, Defaults, Subobjects);
		return Class;
	}

private:
	ClassType* Class;
	TArray<std::function<void(UObject*)>> Defaults;
	TArray<UE::Object::Private::FScriptSubobject> Subobjects;
};

using FScriptClassBuilder = TScriptClassBuilder<UBlueprintGeneratedClass>;
