// Native registration: TClassBuilder and TStructBuilder list a type's members, functions and interfaces through
// member pointers; IMPLEMENT_CLASS, DECLARE_STRUCT and DECLARE_ENUM drive them.
#pragma once

#include "UObject/FunctionSignature.h"

#include <mutex>

namespace UE::Object::Private
{
std::recursive_mutex& RegistrationLock();

struct FNativeClassParams
{
	const char* CppName = nullptr;
	const char* Module = nullptr;
	int32 Size = 0;
	int32 Alignment = 1;
	UClass::FClassConstructor Constructor = nullptr;
	UClass* (*GetSuper)() = nullptr;
	EClassFlags Flags = CLASS_None;
};
// Makes the class object (publishing it through Constructing first, so the class's own registration can refer to
// it), links its super class and places it in its module's package.
UClass* CreateNativeClass(const FNativeClassParams& Params, UClass*& Constructing);
void FinishNativeClass(UClass* Class);
UScriptStruct* CreateNativeStruct(const char* CppName, const char* Module, const FStructOps& Ops,
                                  UScriptStruct*& Constructing);
void FinishNativeStruct(UScriptStruct* Struct);
UEnum* CreateNativeEnum(const char* CppName, const char* Module, const TArray<TPair<FName, int64>>& Names,
                        bool bEnumClass);

template <typename Owner, typename M>
int32 MemberOffset(M Owner::*Member)
{
	alignas(Owner) static char Probe[sizeof(Owner)];
	return int32(reinterpret_cast<char*>(&(reinterpret_cast<Owner*>(Probe)->*Member)) - Probe);
}
} // namespace UE::Object::Private

// Common to class and struct registration.
template <typename T>
class TMemberBuilder
{
public:
	explicit TMemberBuilder(UStruct* InStruct) : Struct(InStruct) {}

	// A member (C arrays become fixed-size properties).
	template <typename M, typename C>
	requires std::is_base_of_v<C, T> FProperty* Property(FName Name, M C::*Member, EPropertyFlags Flags = CPF_None)
	{
		FPropertyParams Params;
		Params.Name = Name;
		Params.Flags = Flags;
		Params.Owner.Struct = Struct;
		Params.Offset = UE::Object::Private::MemberOffset<T>(static_cast<M T::*>(Member));
		using E = std::remove_all_extents_t<M>;
		Params.ArrayDim = int32(sizeof(M) / sizeof(E));
		return Struct->AddProperty(CreatePropertyForType<E>(Params));
	}

protected:
	UStruct* Struct;
};

template <typename T>
class TClassBuilder : public TMemberBuilder<T>
{
public:
	explicit TClassBuilder(UClass* InClass) : TMemberBuilder<T>(InClass), Class(InClass) {}
	UClass* GetClass() const { return Class; }

	// A callable function bound to a member (or static) function; parameters are deduced from its signature.
	template <typename F>
	UFunction* Function(FName Name, F Method, EFunctionFlags Flags = FUNC_BlueprintCallable,
	                    std::initializer_list<const char*> ParamNames = {})
	{
		UFunction* Function = UE::Object::Private::NewFunctionObject(Class, Name, Flags | FUNC_Native);
		UE::Object::Private::TNativeFunction<F>::Bind(Function, ParamNames, Method);
		Class->AddFunction(Function);
		return Function;
	}
	// A native event: Implementation (the X_Implementation virtual) is the default body; a script class that
	// defines Name overrides it.
	template <typename F>
	UFunction* NativeEvent(FName Name, F Implementation, std::initializer_list<const char*> ParamNames = {},
	                       EFunctionFlags Flags = FUNC_None)
	{
		return Function(Name, Implementation, Flags | FUNC_Event | FUNC_BlueprintEvent, ParamNames);
	}
	// An event with no native body (a no-op returning defaults until a script class implements it).
	template <typename Signature>
	UFunction* ImplementableEvent(FName Name, std::initializer_list<const char*> ParamNames = {},
	                              EFunctionFlags Flags = FUNC_None)
	{
		UFunction* Function =
		    UE::Object::Private::NewFunctionObject(Class, Name, Flags | FUNC_Event | FUNC_BlueprintEvent);
		UE::Object::Private::TSignature<Signature>::Declare(Function, ParamNames);
		Class->AddFunction(Function);
		return Function;
	}
	// The class implements interface I natively (T derives from I).
	template <typename I>
	void Interface()
	{
		static_assert(std::is_base_of_v<I, T>);
		FImplementedInterface Entry;
		Entry.Class = I::UClassType::StaticClass();
		alignas(T) static char Probe[sizeof(T)];
		T* Object = reinterpret_cast<T*>(Probe);
		Entry.PointerOffset = int32(reinterpret_cast<char*>(static_cast<I*>(Object)) - Probe);
		Class->AddInterface(Entry);
	}
	void ClassFlags(EClassFlags Flags) { Class->ClassFlags |= Flags; }
	void Config(FName ConfigName, bool bDefaultConfig = false)
	{
		Class->ClassConfigName = ConfigName;
		Class->ClassFlags |= CLASS_Config;
		if (bDefaultConfig)
			Class->ClassFlags |= CLASS_DefaultConfig;
	}

private:
	UClass* Class;
};

template <typename T>
struct TStructBuilder : TMemberBuilder<T>
{
	explicit TStructBuilder(UScriptStruct* InStruct) : TMemberBuilder<T>(InStruct) {}
	// The reflected base struct; its members sit at the same offsets in T.
	template <typename S>
	void Super()
	{
		static_assert(std::is_base_of_v<S, T>);
		this->Struct->SetSuperStruct(StaticStruct<S>());
	}
};

namespace UE::Object::Private
{
template <typename T>
void ConstructInPlace(void* Memory)
{
	new (Memory) T();
}

template <typename T>
UClass* GetNativeClass(const char* Module)
{
	static std::atomic<UClass*> Published{nullptr};
	static UClass* Constructing = nullptr;
	if (UClass* Class = Published.load(std::memory_order_acquire))
		return Class;
	std::lock_guard Lock(RegistrationLock());
	if (UClass* Class = Published.load(std::memory_order_relaxed))
		return Class;
	if (Constructing)
		return Constructing;
	FNativeClassParams Params;
	Params.CppName = T::StaticCppName();
	Params.Module = Module;
	Params.Size = int32(sizeof(T));
	Params.Alignment = int32(alignof(T));
	if constexpr (!std::is_abstract_v<T>)
		Params.Constructor = &ConstructInPlace<T>;
	else
		Params.Flags = CLASS_Abstract;
	if constexpr (!std::is_same_v<T, UObject>)
		Params.GetSuper = &T::Super::StaticClass;
	UClass* Class = CreateNativeClass(Params, Constructing);
	if constexpr (requires(TClassBuilder<T> & B) { T::RegisterReflection(B); })
	{
		TClassBuilder<T> Builder(Class);
		T::RegisterReflection(Builder);
	}
	FinishNativeClass(Class);
	Published.store(Class, std::memory_order_release);
	Constructing = nullptr;
	return Class;
}

template <typename T>
UScriptStruct* GetNativeStruct(const char* CppName, const char* Module)
{
	static std::atomic<UScriptStruct*> Published{nullptr};
	static UScriptStruct* Constructing = nullptr;
	if (UScriptStruct* Struct = Published.load(std::memory_order_acquire))
		return Struct;
	std::lock_guard Lock(RegistrationLock());
	if (UScriptStruct* Struct = Published.load(std::memory_order_relaxed))
		return Struct;
	if (Constructing)
		return Constructing;
	UScriptStruct* Struct = CreateNativeStruct(CppName, Module, FStructOps::Make<T>(), Constructing);
	TStructBuilder<T> Builder(Struct);
	RegisterStructMembers(Builder);
	FinishNativeStruct(Struct);
	Published.store(Struct, std::memory_order_release);
	Constructing = nullptr;
	return Struct;
}

template <typename T>
UEnum* GetNativeEnum(const char* CppName, const char* Module, std::initializer_list<std::pair<const char*, T>> Values)
{
	static UEnum* Enum = [&]
	{
		TArray<TPair<FName, int64>> Names;
		for (const auto& [Name, Value] : Values)
			Names.Add({FName(Name), int64(Value)});
		return CreateNativeEnum(CppName, Module, Names, TIsScopedEnum<T>);
	}();
	return Enum;
}
} // namespace UE::Object::Private

// For structs whose StaticStructOf is declared beside the type (DECLARE_STRUCT_EXTERN) and defined once here.
#define DECLARE_STRUCT_EXTERN(TStruct)                                                                                 \
	UScriptStruct* StaticStructOf(const TStruct*);                                                                     \
	void RegisterStructMembers(::TStructBuilder<TStruct>& Builder);
#define IMPLEMENT_STRUCT(TStruct, ModuleName)                                                                          \
	UScriptStruct* StaticStructOf(const TStruct*)                                                                      \
	{                                                                                                                  \
		return ::UE::Object::Private::GetNativeStruct<TStruct>(#TStruct, #ModuleName);                                 \
	}
