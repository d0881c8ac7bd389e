// Dynamic delegates: bindings made of a weak object and a function name, called through process-event with a
// parameter block laid out as the bound function's. FScriptDelegate and FMulticastScriptDelegate hold the bindings;
// the typed wrappers made by DelegateMacros.h check each function against their signature when it is bound.
#pragma once

#include "UObject/FunctionCall.h"

#include <tuple>

class FMulticastScriptDelegate;

namespace UE::Object
{
// Same parameter types in the same order, the same out parameters and the same return type; a parameter taken by
// value matches one taken by constant reference, since both hold a value in the block.
bool IsDelegateSignatureCompatible(const UFunction* Signature, const UFunction* Function);
// "OnLanded" from "&UMyClass::OnLanded" (the text of a member function pointer).
FName FunctionNameFromText(const char* Text);
} // namespace UE::Object

// One binding: a weak object and the name of one of its functions. Copies are cheap.
class FScriptDelegate
{
public:
	// Unchecked; the typed delegates check the function against their signature.
	void BindUFunction(UObject* InObject, FName InFunctionName)
	{
		Object = InObject;
		FunctionName = InObject ? InFunctionName : FName();
	}
	// Bound to a live object that has the function.
	bool IsBound() const;
	bool IsBoundToObject(const UObject* InObject) const;
	// Same object (alive or not) and same function name.
	bool Matches(const UObject* InObject, FName InFunctionName) const
	{
		return FunctionName == InFunctionName && IsBoundToObject(InObject);
	}
	void Unbind()
	{
		Object.Reset();
		FunctionName = FName();
	}
	void Clear() { Unbind(); }
	// The object while it lives (not garbage, not unreachable).
	UObject* GetUObject() const { return Object.Get(); }
	FName GetFunctionName() const { return FunctionName; }
	// Nothing left to call: unbound, or the object is gone or garbage.
	bool IsCompactable() const { return FunctionName.IsNone() || !Object.Get(); }
	// The live object's function when it matches Signature (any function when Signature is null); null otherwise.
	UFunction* ResolveFunction(UObject*& OutObject, const UFunction* Signature) const;

	friend bool operator==(const FScriptDelegate& A, const FScriptDelegate& B)
	{
		return A.FunctionName == B.FunctionName && A.Object.GetObjectIndex() == B.Object.GetObjectIndex() &&
		       A.Object.GetSerialNumber() == B.Object.GetSerialNumber();
	}

private:
	FWeakObjectPtr Object;
	FName FunctionName;
};

// The bindings of a dynamic multicast delegate. A broadcast calls them from the most recently added to the first;
// listeners may add, remove and broadcast while it runs (removed ones are not called, added ones wait for the next
// broadcast). Bindings whose object is gone are skipped and dropped afterwards.
class FMulticastScriptDelegate
{
public:
	FMulticastScriptDelegate() = default;
	FMulticastScriptDelegate(const FMulticastScriptDelegate& Other) : InvocationList(Other.InvocationList) {}
	FMulticastScriptDelegate& operator=(const FMulticastScriptDelegate& Other);

	// Adds Binding when it is bound and its function matches Signature (null: no check). Duplicates are kept;
	// with bUnique an identical (object, name) binding is not added again. False when refused (with a warning)
	// or already there.
	bool AddChecked(const FScriptDelegate& Binding, const UFunction* Signature, bool bUnique);
	// Unchecked forms, for callers that built the binding against the right signature.
	void Add(const FScriptDelegate& Binding) { AddChecked(Binding, nullptr, false); }
	void AddUnique(const FScriptDelegate& Binding) { AddChecked(Binding, nullptr, true); }

	bool IsBound() const;
	bool Contains(const FScriptDelegate& Binding) const
	{
		return Contains(Binding.GetUObject(), Binding.GetFunctionName());
	}
	bool Contains(const UObject* Object, FName FunctionName) const;
	// Removes the first matching binding: the last binding moves into its place, then stale ones are dropped.
	void Remove(const UObject* Object, FName FunctionName);
	void Remove(const FScriptDelegate& Binding) { Remove(Binding.GetUObject(), Binding.GetFunctionName()); }
	// Every binding to Object; answers how many went.
	int32 RemoveAll(const UObject* Object);
	void Clear();
	// Live bindings, in broadcast order.
	TArray<FScriptDelegate> GetBindings() const;
	// The live objects bound, once each.
	TArray<UObject*> GetAllObjects() const;

	// Fills a parameter block laid out as Function's; Context is the caller's argument pack.
	using FFillParms = void (*)(const void* Context, const UFunction* Function, uint8* Parms);
	// No binding at all, live or stale: a broadcast has nothing to do.
	bool HasNoBindings() const { return InvocationList.IsEmpty(); }
	// Calls every live binding whose function matches Signature, each with its own freshly filled block.
	void ProcessMulticastDelegate(const UFunction* Signature, FFillParms Fill, const void* Context) const;

	friend bool operator==(const FMulticastScriptDelegate& A, const FMulticastScriptDelegate& B)
	{
		return A.InvocationList == B.InvocationList;
	}

private:
	void Compact() const;
	int32 FindIndex(const UObject* Object, FName FunctionName) const;
	void RemoveAt(int32 Index);

	// Mutable: a const broadcast still drops stale bindings.
	mutable TArray<FScriptDelegate> InvocationList;
	mutable int32 BroadcastDepth = 0;
	mutable bool bNeedsCompaction = false;
};

namespace UE::Object::Private
{
// Warns and answers false when Object is missing, lacks the function or the function does not match Signature.
bool CanBindToSignature(const UObject* Object, FName FunctionName, const UFunction* Signature,
                        const char* DelegateName);
// The rooted signature function of a delegate type, under the engine's script package.
UFunction* NewDelegateSignature(const char* DelegateTypeName, bool bMulticast);
// How to reach the bindings inside a value of a reflected multicast delegate type (for access by member name).
using FMulticastAccess = FMulticastScriptDelegate* (*)(void* Value);
void RegisterMulticastAccess(FCppTypeId Type, FMulticastAccess Access);
FMulticastAccess FindMulticastAccess(FCppTypeId Type);

// Writes the arguments into a block laid out as Function's (its parameter types were checked beforehand).
template <typename... A, typename Tuple, size_t... I>
void WriteDelegateArguments(const UFunction* Function, uint8* Parms, const Tuple& Args, std::index_sequence<I...>)
{
	const TArray<FProperty*>& Params = Function->GetParams();
	((*reinterpret_cast<TParamValue<A>*>(Parms + Params[I]->GetOffset()) = std::get<I>(Args)), ...);
}
template <typename... A, typename Tuple, size_t... I>
void ReadBackDelegateArguments(const UFunction* Function, [[maybe_unused]] uint8* Parms, Tuple& Args,
                               std::index_sequence<I...>)
{
	const TArray<FProperty*>& Params = Function->GetParams();
	(ReadBackArgument(Params[I], Parms, std::get<I>(Args)), ...);
}

template <typename Derived, bool bMulticast, typename... A>
UFunction* MakeDelegateSignature(const char* DelegateTypeName, std::initializer_list<const char*> ParamNames)
{
	std::lock_guard Lock(RegistrationLock());
	UFunction* Signature = NewDelegateSignature(DelegateTypeName, bMulticast);
	BuildParameters<void, A...>(Signature, ParamNames);
	if constexpr (bMulticast)
		RegisterMulticastAccess(CppTypeIdOf<Derived>(),
		                        [](void* Value) { return &static_cast<Derived*>(Value)->GetInvocationList(); });
	return Signature;
}
} // namespace UE::Object::Private

// A typed dynamic single-cast delegate (made by DECLARE_DYNAMIC_DELEGATE...). Derived provides GetSignature().
template <typename Derived, typename... A>
class TDynamicDelegate : public FScriptDelegate
{
public:
	static constexpr EDelegatePropertyKind DelegatePropertyKind = EDelegatePropertyKind::Single;

	// Binds to Object's function of that name, script classes included. False, unbound and with a warning when
	// Object is null, has no such function, or its parameters differ from the delegate's.
	bool BindUFunction(UObject* InObject, FName InFunctionName)
	{
		Unbind();
		if (!UE::Object::Private::CanBindToSignature(InObject, InFunctionName, Derived::GetSignature(), "delegate"))
			return false;
		FScriptDelegate::BindUFunction(InObject, InFunctionName);
		return true;
	}
	template <typename UserClass, typename Method>
	bool Internal_BindDynamic(UserClass* InObject, Method, FName InFunctionName)
	{
		static_assert(std::is_member_function_pointer_v<Method>);
		return BindUFunction(InObject, InFunctionName);
	}

	// Calls through process-event when bound to a live object; answers whether it called. Non-constant reference
	// arguments receive the out values.
	bool ExecuteIfBound(A... Args) const
	{
		using namespace UE::Object::Private;
		UObject* Target = nullptr;
		UFunction* Function = ResolveFunction(Target, Derived::GetSignature());
		if (!Function)
			return false;
		FParmsBlock Block(Function);
		std::tuple<A&...> Refs(Args...);
		WriteDelegateArguments<A...>(Function, Block.Get(), Refs, std::index_sequence_for<A...>{});
		Target->ProcessEvent(Function, Block.Get());
		ReadBackDelegateArguments<A...>(Function, Block.Get(), Refs, std::index_sequence_for<A...>{});
		return true;
	}

protected:
	// For IMPLEMENT_DYNAMIC_DELEGATE_SIGNATURE.
	static UFunction* MakeSignature(const char* TypeName, std::initializer_list<const char*> ParamNames)
	{
		return UE::Object::Private::MakeDelegateSignature<Derived, false, A...>(TypeName, ParamNames);
	}
};

// A typed dynamic multicast delegate (DECLARE_DYNAMIC_MULTICAST_DELEGATE... and the sparse form).
template <typename Derived, EDelegatePropertyKind Kind, typename... A>
class TDynamicMulticastDelegateBase
{
public:
	static constexpr EDelegatePropertyKind DelegatePropertyKind = Kind;

	// Refused (false, with a warning) when the binding is unbound or its function does not match the signature.
	bool Add(const FScriptDelegate& Binding) { return List.AddChecked(Binding, Derived::GetSignature(), false); }
	bool Add(UObject* Object, FName FunctionName) { return Add(MakeBinding(Object, FunctionName)); }
	// Also false when an identical binding is already there.
	bool AddUnique(const FScriptDelegate& Binding) { return List.AddChecked(Binding, Derived::GetSignature(), true); }
	bool AddUnique(UObject* Object, FName FunctionName) { return AddUnique(MakeBinding(Object, FunctionName)); }
	bool IsAlreadyBound(const UObject* Object, FName FunctionName) const { return List.Contains(Object, FunctionName); }
	bool Contains(const FScriptDelegate& Binding) const { return List.Contains(Binding); }
	bool IsBound() const { return List.IsBound(); }
	void Remove(const UObject* Object, FName FunctionName) { List.Remove(Object, FunctionName); }
	void Remove(const FScriptDelegate& Binding) { List.Remove(Binding); }
	int32 RemoveAll(const UObject* Object) { return List.RemoveAll(Object); }
	void Clear() { List.Clear(); }
	TArray<UObject*> GetAllObjects() const { return List.GetAllObjects(); }

	// Each live binding runs through process-event with its own parameter block holding copies of the arguments.
	void Broadcast(A... Args) const
	{
		// Most delegates have no listeners; skip the signature lookup and the argument pack.
		if (List.HasNoBindings())
			return;
		using FRefs = std::tuple<const A&...>;
		const FRefs Refs(Args...);
		List.ProcessMulticastDelegate(
		    Derived::GetSignature(),
		    [](const void* Context, const UFunction* Function, uint8* Parms)
		    {
			    UE::Object::Private::WriteDelegateArguments<A...>(Function, Parms, *static_cast<const FRefs*>(Context),
			                                                      std::index_sequence_for<A...>{});
		    },
		    &Refs);
	}

	// The AddDynamic family of macros lands here with the function's name taken from its text.
	template <typename UserClass, typename Method>
	bool Internal_AddDynamic(UserClass* Object, Method, FName FunctionName)
	{
		static_assert(std::is_member_function_pointer_v<Method>);
		return Add(Object, FunctionName);
	}
	template <typename UserClass, typename Method>
	bool Internal_AddUniqueDynamic(UserClass* Object, Method, FName FunctionName)
	{
		static_assert(std::is_member_function_pointer_v<Method>);
		return AddUnique(Object, FunctionName);
	}
	template <typename UserClass, typename Method>
	void Internal_RemoveDynamic(UserClass* Object, Method, FName FunctionName)
	{
		Remove(Object, FunctionName);
	}

	FMulticastScriptDelegate& GetInvocationList() { return List; }
	const FMulticastScriptDelegate& GetInvocationList() const { return List; }
	friend bool operator==(const TDynamicMulticastDelegateBase& X, const TDynamicMulticastDelegateBase& Y)
	{
		return X.List == Y.List;
	}

protected:
	// For IMPLEMENT_DYNAMIC_DELEGATE_SIGNATURE.
	static UFunction* MakeSignature(const char* TypeName, std::initializer_list<const char*> ParamNames)
	{
		return UE::Object::Private::MakeDelegateSignature<Derived, true, A...>(TypeName, ParamNames);
	}

private:
	static FScriptDelegate MakeBinding(UObject* Object, FName FunctionName)
	{
		FScriptDelegate Binding;
		Binding.BindUFunction(Object, FunctionName);
		return Binding;
	}
	FMulticastScriptDelegate List;
};

template <typename Derived, typename... A>
class TDynamicMulticastDelegate
    : public TDynamicMulticastDelegateBase<Derived, EDelegatePropertyKind::MulticastInline, A...>
{
};
// Reflected as a sparse multicast member (the engine keeps such rarely bound events out of the object's hot data;
// here the bindings are held in place, only the property kind differs).
template <typename Derived, typename... A>
class TDynamicSparseDelegate
    : public TDynamicMulticastDelegateBase<Derived, EDelegatePropertyKind::MulticastSparse, A...>
{
};

// Members of the typed delegates reflect as delegate properties carrying their signature function.
template <typename T>
requires requires
{
	{
		T::DelegatePropertyKind
		} -> std::convertible_to<EDelegatePropertyKind>;
	{
		T::GetSignature()
		} -> std::same_as<UFunction*>;
}
struct TDelegatePropertyTraits<T>
{
	static constexpr EDelegatePropertyKind Kind = T::DelegatePropertyKind;
	static UFunction* GetSignature() { return T::GetSignature(); }
};
