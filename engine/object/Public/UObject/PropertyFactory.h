// Makes the property for a C++ member type: the kind, inner properties and operation tables are deduced from the
// type, so native registration and script classes need no per-kind code.
#pragma once

#include "UObject/Class.h"
#include "UObject/CoreStructs.h"
#include "UObject/Enum.h"
#include "UObject/PropertyTypes.h"
#include "UObject/ScriptStruct.h"
#include "UObject/SubclassOf.h"

// Maps a C++ type at compile time to a newly allocated FProperty. CreatePropertyForType walks one
// if constexpr chain, in which the trait templates recognise containers and reference wrappers and
// expose the types inside them, and it calls itself for elements, keys, values and enum storage.
// Inner properties are built first, from parameters reduced by InnerParams, then given to the
// container's constructor and passed with the container to AdoptInner. Containers and delegates
// also receive a table of functions instantiated for the type, so later code can work on values
// through void pointers. A type that matches no branch stops the build.
enum class EDelegatePropertyKind
{
	None,
	Single,
	MulticastInline,
	MulticastSparse,
};

// Specialise for a delegate type to make members of that type reflectable:
//   template <> struct TDelegatePropertyTraits<FMyDelegate> { static constexpr auto Kind =
//   EDelegatePropertyKind::Single;
//     static UFunction* GetSignature() { return nullptr; } };
template <typename T>
struct TDelegatePropertyTraits
{
	// An unspecialised type answers None, so it falls past both delegate branches of
	// CreatePropertyForType and goes on to the struct test.
	static constexpr EDelegatePropertyKind Kind = EDelegatePropertyKind::None;
	static UFunction* GetSignature() { return nullptr; }
};

namespace UE::Object::Private
{
// The primary template answers false and has no Element, so Element may be named only in a branch
// guarded by Value. The trait pairs below follow the same pattern.
template <typename T>
struct TArrayTraits
{
	static constexpr bool Value = false;
};
// Matches the exact type only: const TArray<int32> is a different type and takes the primary
// template.
template <typename E>
struct TArrayTraits<TArray<E>>
{
	static constexpr bool Value = true;
	using Element = E;
};
template <typename T>
struct TMapTraits
{
	static constexpr bool Value = false;
};
template <typename K, typename V>
struct TMapTraits<TMap<K, V>>
{
	static constexpr bool Value = true;
	using Key = K;
	using ValueType = V;
};
template <typename T>
struct TSetTraits
{
	static constexpr bool Value = false;
};
template <typename E>
struct TSetTraits<TSet<E>>
{
	static constexpr bool Value = true;
	using Element = E;
};
template <typename T>
struct TSubclassTraits
{
	static constexpr bool Value = false;
};
template <typename E>
struct TSubclassTraits<TSubclassOf<E>>
{
	static constexpr bool Value = true;
	using Element = E;
};
template <typename T>
struct TWeakTraits
{
	static constexpr bool Value = false;
};
template <typename E>
struct TWeakTraits<TWeakObjectPtr<E>>
{
	static constexpr bool Value = true;
	using Element = E;
};
template <typename T>
struct TSoftObjTraits
{
	static constexpr bool Value = false;
};
template <typename E>
struct TSoftObjTraits<TSoftObjectPtr<E>>
{
	static constexpr bool Value = true;
	using Element = E;
};
template <typename T>
struct TSoftClassTraits
{
	static constexpr bool Value = false;
};
template <typename E>
struct TSoftClassTraits<TSoftClassPtr<E>>
{
	static constexpr bool Value = true;
	using Element = E;
};
template <typename T>
struct TInterfaceTraits
{
	static constexpr bool Value = false;
};
template <typename E>
struct TInterfaceTraits<TScriptInterface<E>>
{
	static constexpr bool Value = true;
	using Element = E;
};
// The pointer is a tag that selects the StaticEnumOf overload by type. The requires expression is
// never evaluated, so no object is needed and nothing is called.
template <typename T>
concept CReflectedEnum = std::is_enum_v<T> && requires(const T* P)
{
	{
		StaticEnumOf(P)
		} -> std::same_as<UEnum*>;
};
// Depends on a template parameter, so a static_assert on it fires only when its branch is
// instantiated. A plain false could reject the template for supported types too.
template <typename>
inline constexpr bool TAlwaysFalse = false;

// Derives an element's parameters from its container's. Offset is not copied, because the
// container's position in its owner says nothing about where an element lies in the container's
// storage.
inline FPropertyParams InnerParams(const FPropertyParams& Outer)
{
	FPropertyParams P;
	P.Name = Outer.Name;
	// The mask drops the other flags: a container with CPF_SaveGame and one unlisted flag passes
	// on CPF_SaveGame alone.
	P.Flags = Outer.Flags & (CPF_InstancedReference | CPF_SaveGame);
	return P;
}
// Takes both ends of the link, so it can run only after the container has been constructed around
// its inner property.
void AdoptInner(FProperty* Container, FProperty* Inner);
} // namespace UE::Object::Private

// The property for a member of type T (one element; set ArrayDim in Params for C arrays).
template <typename T>
FProperty* CreatePropertyForType(const FPropertyParams& Params)
{
	using namespace UE::Object::Private;
	// Passed to the kinds whose property class alone does not fix the C++ type; the bool, name,
	// string, text and plain numeric kinds fill in their own.
	constexpr FCppTypeId Type = CppTypeIdOf<T>();
	FProperty* Result = nullptr;
	// The first match wins and the other branches are discarded uninstantiated, so a branch may
	// use members that exist only for its own T. Keep the wrappers and delegates ahead of the
	// general struct test.
	if constexpr (std::is_same_v<T, bool>)
		Result = new FBoolProperty(Params);
	else if constexpr (std::is_same_v<T, uint8>)
		Result = new FByteProperty(Params, nullptr);
	else if constexpr (std::is_same_v<T, int8> || std::is_same_v<T, int16> || std::is_same_v<T, int32> ||
	                   std::is_same_v<T, int64> || std::is_same_v<T, uint16> || std::is_same_v<T, uint32> ||
	                   std::is_same_v<T, uint64> || std::is_same_v<T, float> || std::is_same_v<T, double>)
		Result = new TNumericProperty<T>(Params);
	else if constexpr (CReflectedEnum<T>)
	{
		using U = std::underlying_type_t<T>;
		// An unscoped one-byte enum becomes a byte property that carries the enum. enum class E :
		// uint8 is also one byte but is scoped, so it takes the else branch and gets a separate
		// storage property.
		if constexpr (sizeof(T) == 1 && !TIsScopedEnum<T>)
			Result = new FByteProperty(Params, StaticEnum<T>(), Type);
		else
		{
			FPropertyParams Inner = InnerParams(Params);
			Inner.Name = "UnderlyingType";
			// For enum class E : uint8 the recursive call takes the uint8 branch and returns an
			// FByteProperty without an enum, which is an FNumericProperty as the cast requires.
			Result = new FEnumProperty(Params, Type, StaticEnum<T>(),
			                           static_cast<FNumericProperty*>(CreatePropertyForType<U>(Inner)));
		}
	}
	else if constexpr (std::is_enum_v<T>)
		static_assert(TAlwaysFalse<T>, "enum members need DECLARE_ENUM");
	else if constexpr (std::is_same_v<T, FName>)
		Result = new FNameProperty(Params);
	else if constexpr (std::is_same_v<T, FString>)
		Result = new FStrProperty(Params);
	else if constexpr (std::is_same_v<T, FText>)
		Result = new FTextProperty(Params);
	else if constexpr (TArrayTraits<T>::Value)
	{
		using E = typename TArrayTraits<T>::Element;
		// Recursion handles nesting: for TArray<TSet<FName>> this call builds the set property,
		// whose own call builds the name property.
		FProperty* Inner = CreatePropertyForType<E>(InnerParams(Params));
		Result = new FArrayProperty(Params, Type, sizeof(T), alignof(T), Inner, FScriptArrayOps::Make<E>());
		AdoptInner(Result, Inner);
	}
	else if constexpr (TMapTraits<T>::Value)
	{
		using K = typename TMapTraits<T>::Key;
		using V = typename TMapTraits<T>::ValueType;
		FPropertyParams KeyParams = InnerParams(Params);
		// The key gets a suffix while the value keeps the map's name: a map called Scores has the
		// inner properties Scores_Key and Scores.
		KeyParams.Name = FName(Params.Name.ToString() + "_Key");
		FProperty* KeyProp = CreatePropertyForType<K>(KeyParams);
		FPropertyParams ValueParams = InnerParams(Params);
		using FPairType = TPair<K, V>;
		// Measured from the start of the pair, padding included. The alias is needed because the
		// comma in TPair<K, V> would split the macro's arguments.
		ValueParams.Offset = int32(offsetof(FPairType, Value));
		FProperty* ValueProp = CreatePropertyForType<V>(ValueParams);
		Result = new FMapProperty(Params, Type, sizeof(T), alignof(T), KeyProp, ValueProp, FScriptMapOps::Make<K, V>());
		AdoptInner(Result, KeyProp);
		AdoptInner(Result, ValueProp);
	}
	else if constexpr (TSetTraits<T>::Value)
	{
		using E = typename TSetTraits<T>::Element;
		FProperty* Element = CreatePropertyForType<E>(InnerParams(Params));
		Result = new FSetProperty(Params, Type, sizeof(T), alignof(T), Element, FScriptSetOps::Make<E>());
		AdoptInner(Result, Element);
	}
	else if constexpr (std::is_pointer_v<T>)
	{
		using E = std::remove_cv_t<std::remove_pointer_t<T>>;
		// The object kinds read and write the member as a UObject*, so a pointer to anything else
		// must not get past this point.
		static_assert(std::is_base_of_v<UObject, E>, "pointer members must point to objects");
		// A bare UClass pointer names no base for the classes it may hold, so UObject serves as
		// the widest bound. TSubclassOf<E> below passes E's class to the same property kind.
		if constexpr (std::is_base_of_v<UClass, E>)
			Result = new FClassProperty(Params, Type, UObject::StaticClass());
		else
			Result = new FObjectProperty(Params, Type, E::StaticClass());
	}
	else if constexpr (TSubclassTraits<T>::Value)
		Result = new FClassProperty(Params, Type, TSubclassTraits<T>::Element::StaticClass());
	else if constexpr (TWeakTraits<T>::Value)
		Result = new FWeakObjectProperty(Params, Type, TWeakTraits<T>::Element::StaticClass());
	else if constexpr (TSoftObjTraits<T>::Value)
		Result = new FSoftObjectProperty(Params, Type, TSoftObjTraits<T>::Element::StaticClass());
	else if constexpr (TSoftClassTraits<T>::Value)
		Result = new FSoftClassProperty(Params, Type, TSoftClassTraits<T>::Element::StaticClass());
	else if constexpr (TInterfaceTraits<T>::Value)
		Result = new FInterfaceProperty(Params, Type, TInterfaceTraits<T>::Element::UClassType::StaticClass());
	else if constexpr (TDelegatePropertyTraits<T>::Kind == EDelegatePropertyKind::Single)
		Result =
		    new FDelegateProperty(Params, Type, FOpaqueValueOps::Make<T>(), TDelegatePropertyTraits<T>::GetSignature());
	else if constexpr (TDelegatePropertyTraits<T>::Kind != EDelegatePropertyKind::None)
		Result = new FMulticastDelegateProperty(
		    Params, Type, FOpaqueValueOps::Make<T>(), TDelegatePropertyTraits<T>::GetSignature(),
		    TDelegatePropertyTraits<T>::Kind == EDelegatePropertyKind::MulticastSparse);
	else if constexpr (CReflectedStruct<T>)
		Result = new FStructProperty(Params, Type, StaticStruct<T>());
	else
		static_assert(TAlwaysFalse<T>, "this member type cannot be reflected");
	// Never null here, as each branch that compiles has assigned a new object.
	return Result;
}
