// FMulticastDelegateRef: a dynamic multicast member (sparse or inline) of one object, found by its reflected name,
// so code that only knows the member's name ("ReceiveRestartedDelegate") can bind, unbind and broadcast. Use it at
// once; it points into the object.
#pragma once

#include "UObject/ScriptDelegates.h"

class FMulticastDelegateRef
{
public:
	FMulticastDelegateRef() = default;
	// Invalid when Owner is null or its class has no dynamic multicast member of that name.
	static FMulticastDelegateRef Find(UObject* Owner, FName MemberName);

	bool IsValid() const { return Delegate != nullptr; }
	explicit operator bool() const { return IsValid(); }
	bool IsSparse() const { return Property && Property->bSparse; }
	const FMulticastDelegateProperty* GetProperty() const { return Property; }
	UFunction* GetSignature() const { return Property ? Property->SignatureFunction : nullptr; }

	// False when invalid, or when the function is missing or does not match the member's signature (with a warning).
	bool Add(UObject* Object, FName FunctionName) { return AddBinding(Object, FunctionName, false); }
	// Also false when the same (object, name) binding is there already.
	bool AddUnique(UObject* Object, FName FunctionName) { return AddBinding(Object, FunctionName, true); }
	void Remove(const UObject* Object, FName FunctionName)
	{
		if (Delegate)
			Delegate->Remove(Object, FunctionName);
	}
	int32 RemoveAll(const UObject* Object) { return Delegate ? Delegate->RemoveAll(Object) : 0; }
	void Clear()
	{
		if (Delegate)
			Delegate->Clear();
	}
	bool IsBound() const { return Delegate && Delegate->IsBound(); }
	bool IsAlreadyBound(const UObject* Object, FName FunctionName) const
	{
		return Delegate && Delegate->Contains(Object, FunctionName);
	}

	// Broadcasts with arguments of the signature's exact parameter types; false (nothing called) when invalid or
	// the arguments do not match.
	template <typename... A>
	bool Broadcast(const A&... Args) const
	{
		if (!Delegate || !ArgumentsMatch({CppTypeIdOf<A>()...}))
			return false;
		using FRefs = std::tuple<const A&...>;
		const FRefs Refs(Args...);
		Delegate->ProcessMulticastDelegate(
		    GetSignature(),
		    [](const void* Context, const UFunction* Function, uint8* Parms)
		    {
			    UE::Object::Private::WriteDelegateArguments<A...>(Function, Parms, *static_cast<const FRefs*>(Context),
			                                                      std::index_sequence_for<A...>{});
		    },
		    &Refs);
		return true;
	}

private:
	bool AddBinding(UObject* Object, FName FunctionName, bool bUnique);
	bool ArgumentsMatch(std::initializer_list<FCppTypeId> Types) const;

	const FMulticastDelegateProperty* Property = nullptr;
	FMulticastScriptDelegate* Delegate = nullptr;
};
