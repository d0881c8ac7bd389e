// TDelegate: a single-cast native delegate bound to an object (weakly), a weak lambda, a raw object, a lambda or a
// plain function. Calls through an object whose life ended are skipped by ExecuteIfBound.
#pragma once

#include "Delegates/DelegateObjectHandle.h"

#include <functional>
#include <type_traits>

// Wraps a callable in a std::function and records, beside it, the object it belongs to. The Create
// functions build a delegate, and the Bind functions replace the current one with such a result.
// UObject and weak-lambda bindings keep a weak handle, which IsBound checks before a call; raw
// bindings keep a plain address for identity alone. Lambdas and static functions record no object.
class FDelegateHandle
{
public:
	FDelegateHandle() = default;
	// Id 0 marks a handle that refers to nothing.
	bool IsValid() const { return Id != 0; }
	void Reset() { Id = 0; }
	friend bool operator==(const FDelegateHandle& A, const FDelegateHandle& B) { return A.Id == B.Id; }
	static FDelegateHandle New();
	friend uint32 GetTypeHash(const FDelegateHandle& H) { return uint32(H.Id) ^ uint32(H.Id >> 32); }

private:
	uint64 Id = 0;
};

// Left undefined, so TDelegate accepts function signatures alone.
template <typename FuncType>
class TDelegate;

template <typename RetType, typename... ArgTypes>
class TDelegate<RetType(ArgTypes...)>
{
public:
	using FFunction = std::function<RetType(ArgTypes...)>;

	TDelegate() = default;

	// Bound to a UObject: skipped once the object is gone.
	template <typename UserClass, typename... VarTypes>
	static TDelegate CreateUObject(UserClass* Object, RetType (UserClass::*Method)(ArgTypes..., VarTypes...),
		std::type_identity_t<VarTypes>... Vars)
	{
		// VarTypes are deduced from the method's parameters beyond ArgTypes; type_identity_t keeps
		// Vars out of deduction, so they convert. With TDelegate<void(int32)> and a method taking
		// (int32, FString), the payload may be a string literal.
		TDelegate D;
		D.Object = UE::Delegates::MakeObjectHandle(static_cast<const UObject*>(Object));
		// The payload is copied now and passed after the call's own arguments. The object is
		// captured as a bare pointer, so the liveness test in IsBound has to come before the call.
		D.Function = [Object, Method, Vars...](ArgTypes... Args) -> RetType {
			return (Object->*Method)(std::forward<ArgTypes>(Args)..., Vars...);
		};
		return D;
	}
	// Chosen for const methods, also when Object itself is not const.
	template <typename UserClass, typename... VarTypes>
	static TDelegate CreateUObject(const UserClass* Object,
		RetType (UserClass::*Method)(ArgTypes..., VarTypes...) const, std::type_identity_t<VarTypes>... Vars)
	{
		TDelegate D;
		D.Object = UE::Delegates::MakeObjectHandle(static_cast<const UObject*>(Object));
		D.Function = [Object, Method, Vars...](ArgTypes... Args) -> RetType {
			return (Object->*Method)(std::forward<ArgTypes>(Args)..., Vars...);
		};
		return D;
	}
	// A lambda that runs only while the object lives.
	template <typename UserClass, typename Lambda>
	static TDelegate CreateWeakLambda(UserClass* Object, Lambda&& Fn)
	{
		TDelegate D;
		D.Object = UE::Delegates::MakeObjectHandle(static_cast<const UObject*>(Object));
		// The handle alone decides whether this may run; Fn need not use the object.
		D.Function = std::forward<Lambda>(Fn);
		return D;
	}
	// The caller keeps the object alive for as long as the delegate may run.
	template <typename UserClass, typename... VarTypes>
	static TDelegate CreateRaw(UserClass* Object, RetType (UserClass::*Method)(ArgTypes..., VarTypes...),
		std::type_identity_t<VarTypes>... Vars)
	{
		TDelegate D;
		// Object stays unset, so IsBound does no liveness test for raw bindings.
		D.RawObject = Object;
		D.Function = [Object, Method, Vars...](ArgTypes... Args) -> RetType {
			return (Object->*Method)(std::forward<ArgTypes>(Args)..., Vars...);
		};
		return D;
	}
	template <typename Lambda>
	static TDelegate CreateLambda(Lambda&& Fn)
	{
		TDelegate D;
		D.Function = std::forward<Lambda>(Fn);
		return D;
	}
	static TDelegate CreateStatic(RetType (*Fn)(ArgTypes...))
	{
		TDelegate D;
		// A null Fn leaves the std::function empty, and IsBound then answers false.
		D.Function = Fn;
		return D;
	}

	template <typename UserClass, typename Method, typename... VarTypes>
	void BindUObject(UserClass* Object, Method M, VarTypes... Vars)
	{
		*this = CreateUObject(Object, M, Vars...);
	}
	template <typename UserClass, typename Lambda>
	void BindWeakLambda(UserClass* Object, Lambda&& Fn)
	{
		*this = CreateWeakLambda(Object, std::forward<Lambda>(Fn));
	}
	template <typename UserClass, typename Method, typename... VarTypes>
	void BindRaw(UserClass* Object, Method M, VarTypes... Vars)
	{
		*this = CreateRaw(Object, M, Vars...);
	}
	template <typename Lambda>
	void BindLambda(Lambda&& Fn)
	{
		*this = CreateLambda(std::forward<Lambda>(Fn));
	}
	void BindStatic(RetType (*Fn)(ArgTypes...)) { *this = CreateStatic(Fn); }
	// Clears the callable and both object records together.
	void Unbind() { *this = TDelegate(); }

	// Bound, and its object (if any) still alive.
	bool IsBound() const { return bool(Function) && (!Object.IsSet() || UE::Delegates::IsObjectAlive(Object)); }
	bool IsBoundToObject(const void* UserObject) const
	{
		// The null test matters: lambda and static bindings hold null in both pointers and would
		// otherwise match. Liveness plays no part here.
		return UserObject && (Object.Ptr == UserObject || RawObject == UserObject);
	}
	// May be the address of an object already gone; GetUObject is the one that checks.
	const void* GetObjectPtr() const { return Object.Ptr ? Object.Ptr : RawObject; }
	UObject* GetUObject() const
	{
		return Object.IsSet() && UE::Delegates::IsObjectAlive(Object) ? static_cast<UObject*>(const_cast<void*>(Object.Ptr))
																	  : nullptr;
	}

	// Needs IsBound() to hold. Delegates that return a value have just this call, since
	// ExecuteIfBound requires a void return.
	RetType Execute(ArgTypes... Args) const
	{
		check(IsBound());
		return Function(std::forward<ArgTypes>(Args)...);
	}
	// Calls when bound and alive; answers whether it called.
	bool ExecuteIfBound(ArgTypes... Args) const
		requires std::is_void_v<RetType>
	{
		if (!IsBound())
			return false;
		Function(std::forward<ArgTypes>(Args)...);
		return true;
	}

private:
	// Empty means unbound.
	FFunction Function;
	// Set by CreateUObject and CreateWeakLambda.
	FDelegateObjectHandle Object;
	// Set by CreateRaw.
	const void* RawObject = nullptr;
};

// These macros declare aliases, so two names with the same signature are the same type. A type
// with a bare comma, such as a two-argument template, needs its own alias first, because the
// preprocessor would split it.
#define DECLARE_DELEGATE(Name) using Name = TDelegate<void()>;
#define DECLARE_DELEGATE_OneParam(Name, T1) using Name = TDelegate<void(T1)>;
#define DECLARE_DELEGATE_TwoParams(Name, T1, T2) using Name = TDelegate<void(T1, T2)>;
#define DECLARE_DELEGATE_ThreeParams(Name, T1, T2, T3) using Name = TDelegate<void(T1, T2, T3)>;
#define DECLARE_DELEGATE_RetVal(Ret, Name) using Name = TDelegate<Ret()>;
#define DECLARE_DELEGATE_RetVal_OneParam(Ret, Name, T1) using Name = TDelegate<Ret(T1)>;
