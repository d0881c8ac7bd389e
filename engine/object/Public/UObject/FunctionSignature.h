// Parameter layouts and thunks deduced from C++ signatures: native member functions and script callables both
// become UFunction bodies that read their arguments from the parameter block.
#pragma once

#include "UObject/Function.h"
#include "UObject/PropertyFactory.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace UE::Object::Private
{
template <typename T>
using TParamValue = std::remove_cvref_t<T>;

template <typename A>
constexpr EPropertyFlags ParamFlags()
{
	if constexpr (std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>)
		return CPF_Parm | CPF_OutParm | CPF_ReferenceParm;
	else if constexpr (std::is_reference_v<A>)
		return CPF_Parm | CPF_ConstParm | CPF_ReferenceParm;
	else
		return CPF_Parm;
}

// Adds one parameter member per argument (then "ReturnValue") and links the function.
template <typename R, typename... A>
std::pair<std::array<int32, sizeof...(A)>, int32> BuildParameters(UFunction* Function,
                                                                  std::initializer_list<const char*> Names)
{
	std::array<int32, sizeof...(A)> Offsets{};
	const char* const* NameIt = Names.begin();
	int32 Index = 0;
	auto AddParam = [&]<typename P>(std::type_identity<P>)
	{
		FPropertyParams Params;
		Params.Name = (NameIt && NameIt != Names.end()) ? FName(*NameIt++) : FName(FString::Printf("Param%d", Index));
		Params.Flags = ParamFlags<P>();
		using V = TParamValue<P>;
		Params.Offset = Function->AllocateStorage(int32(sizeof(V)), int32(alignof(V)));
		Params.Owner.Struct = Function;
		Offsets[Index++] = Params.Offset;
		Function->AddProperty(CreatePropertyForType<V>(Params));
	};
	(AddParam(std::type_identity<A>{}), ...);
	(void)AddParam;
	int32 ReturnOffset = INDEX_NONE;
	if constexpr (!std::is_void_v<R>)
	{
		using V = TParamValue<R>;
		FPropertyParams Params;
		Params.Name = "ReturnValue";
		Params.Flags = CPF_Parm | CPF_OutParm | CPF_ReturnParm;
		Params.Offset = ReturnOffset = Function->AllocateStorage(int32(sizeof(V)), int32(alignof(V)));
		Params.Owner.Struct = Function;
		Function->AddProperty(CreatePropertyForType<V>(Params));
	}
	Function->StaticLink();
	return {Offsets, ReturnOffset};
}

// Calls Fn(Self, args...) with the arguments read from the block; the result goes to the return slot.
template <typename R, typename... A, typename Fn, size_t... I>
void InvokeFromBlock(Fn& Callable, UObject* Self, uint8* Parms, const std::array<int32, sizeof...(A)>& Offsets,
                     int32 ReturnOffset, std::index_sequence<I...>)
{
	if constexpr (std::is_void_v<R>)
		Callable(Self, static_cast<A>(*reinterpret_cast<TParamValue<A>*>(Parms + Offsets[I]))...);
	else
		*reinterpret_cast<TParamValue<R>*>(Parms + ReturnOffset) =
		    Callable(Self, static_cast<A>(*reinterpret_cast<TParamValue<A>*>(Parms + Offsets[I]))...);
}

template <typename C>
C* CastSelf(UObject* Self)
{
	if constexpr (std::is_base_of_v<UObject, C>)
		return static_cast<C*>(Self);
	else
		return static_cast<C*>(Self->GetInterfaceAddress(C::UClassType::StaticClass()));
}

template <typename R, typename... A, typename Fn>
void MakeFunction(UFunction* Function, std::initializer_list<const char*> Names, Fn Callable)
{
	// Plain variables, not a structured binding: some compilers still refuse to capture a binding.
	const auto Layout = BuildParameters<R, A...>(Function, Names);
	const auto Offsets = Layout.first;
	const int32 ReturnOffset = Layout.second;
	Function->SetBody(
	    [Callable = std::move(Callable), Offsets, ReturnOffset](UObject* Self, void* Parms) mutable
	    {
		    InvokeFromBlock<R, A...>(Callable, Self, static_cast<uint8*>(Parms), Offsets, ReturnOffset,
		                             std::index_sequence_for<A...>{});
	    });
}

template <typename F>
struct TNativeFunction;
template <typename C, typename R, typename... A>
struct TNativeFunction<R (C::*)(A...)>
{
	static void Bind(UFunction* Function, std::initializer_list<const char*> Names, R (C::*Method)(A...))
	{
		MakeFunction<R, A...>(Function, Names,
		                      [Method](UObject* Self, A... Args) -> R
		                      { return (CastSelf<C>(Self)->*Method)(std::forward<A>(Args)...); });
	}
};
template <typename C, typename R, typename... A>
struct TNativeFunction<R (C::*)(A...) const>
{
	static void Bind(UFunction* Function, std::initializer_list<const char*> Names, R (C::*Method)(A...) const)
	{
		Function->FunctionFlags |= FUNC_Const;
		MakeFunction<R, A...>(Function, Names,
		                      [Method](UObject* Self, A... Args) -> R
		                      { return (CastSelf<C>(Self)->*Method)(std::forward<A>(Args)...); });
	}
};
template <typename R, typename... A>
struct TNativeFunction<R (*)(A...)>
{
	static void Bind(UFunction* Function, std::initializer_list<const char*> Names, R (*Fn)(A...))
	{
		Function->FunctionFlags |= FUNC_Static;
		MakeFunction<R, A...>(Function, Names, [Fn](UObject*, A... Args) -> R { return Fn(std::forward<A>(Args)...); });
	}
};

// A signature written as a function type, R(A...): parameters only, no body.
template <typename Sig>
struct TSignature;
template <typename R, typename... A>
struct TSignature<R(A...)>
{
	static void Declare(UFunction* Function, std::initializer_list<const char*> Names)
	{
		BuildParameters<R, A...>(Function, Names);
	}
	// Body called as Fn(UObject* Self, A... Args) -> R.
	template <typename Fn>
	static void Define(UFunction* Function, std::initializer_list<const char*> Names, Fn Callable)
	{
		MakeFunction<R, A...>(Function, Names, std::move(Callable));
	}
};

// Makes a function object under Owner (a class), not yet added to its function map.
UFunction* NewFunctionObject(UClass* Owner, FName Name, EFunctionFlags Flags);
} // namespace UE::Object::Private
