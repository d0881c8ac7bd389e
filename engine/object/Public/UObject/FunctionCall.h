// Calling reflected functions from C++ with type-checked arguments: the parameter block is built from the found
// function's layout, process-event runs it, and out parameters and the return value come back.
#pragma once

#include "UObject/ClassBuilder.h"

namespace UE::Object::Private
{
// A parameter block on the stack when small, else on the heap.
class FParmsBlock
{
public:
	explicit FParmsBlock(const UFunction* InFunction);
	~FParmsBlock();
	FParmsBlock(const FParmsBlock&) = delete;
	FParmsBlock& operator=(const FParmsBlock&) = delete;
	uint8* Get() { return Data; }

private:
	const UFunction* Function;
	alignas(16) uint8 Inline[256];
	uint8* Data;
};

template <typename A>
void WriteArgument(const FProperty* Param, uint8* Block, A&& Arg)
{
	using V = std::remove_cvref_t<A>;
	checkf(Param->IsCppType<V>(), "argument type does not match the function's parameter");
	*reinterpret_cast<V*>(Block + Param->GetOffset()) = Arg;
}
template <typename A>
void ReadBackArgument(const FProperty* Param, uint8* Block, A&& Arg)
{
	if constexpr (std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>)
		if (Param->HasAnyPropertyFlags(CPF_OutParm) && !Param->HasAnyPropertyFlags(CPF_ConstParm))
			Arg = *reinterpret_cast<std::remove_cvref_t<A>*>(Block + Param->GetOffset());
}
} // namespace UE::Object::Private

// Calls Function on Object. Arguments must match the parameters in order and type (checked); non-const lvalue
// arguments receive the out values.
template <typename R = void, typename... ArgTypes>
R CallFunction(UObject* Object, UFunction* Function, ArgTypes&&... Args)
{
	using namespace UE::Object::Private;
	check(Object && Function);
	const TArray<FProperty*>& Params = Function->GetParams();
	const FProperty* Return = Function->GetReturnProperty();
	checkf(Params.Num() - (Return ? 1 : 0) == int32(sizeof...(ArgTypes)), "wrong number of arguments");
	FParmsBlock Block(Function);
	int32 Index = 0;
	(WriteArgument(Params[Index++], Block.Get(), Args), ...);
	Object->ProcessEvent(Function, Block.Get());
	Index = 0;
	(ReadBackArgument(Params[Index++], Block.Get(), std::forward<ArgTypes>(Args)), ...);
	if constexpr (!std::is_void_v<R>)
	{
		checkf(Return && Return->IsCppType<std::remove_cvref_t<R>>(), "return type does not match the function");
		return std::move(*reinterpret_cast<std::remove_cvref_t<R>*>(Block.Get() + Return->GetOffset()));
	}
}

// Finds Name on Object (most-derived) and calls it; a missing function is a no-op returning R().
template <typename R = void, typename... ArgTypes>
R CallFunctionByName(UObject* Object, FName Name, ArgTypes&&... Args)
{
	UFunction* Function = Object ? Object->FindFunction(Name) : nullptr;
	if (!Function)
		return R();
	return CallFunction<R>(Object, Function, std::forward<ArgTypes>(Args)...);
}
