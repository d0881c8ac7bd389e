// The macros that declare typed dynamic delegates, DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FOnHit, float,
// Damage) and the like (parameter types, each followed by its name), and AddDynamic(Object, &UMyClass::OnHit),
// which binds by the function's name. Use them at namespace scope.
#pragma once

#include "UObject/ScriptDelegates.h"

// Generates one delegate class per declaration, deriving from a template base that receives the
// new class itself and the parameter types. The forms that take names pack types and names into
// parenthesised lists for one shared macro, whose GetSignature builds a UFunction on its first
// call and returns the same one afterwards. The _EXTERN forms only declare GetSignature, so an
// IMPLEMENT line must define it. The binding macros turn the written function expression into a
// name and pass object, pointer and name to an Internal_ method. UE_DELEGATE_EXPAND drops a list's
// parentheses once it has travelled as a single macro argument.
#define UE_DELEGATE_EXPAND(...) __VA_ARGS__

// Types is "(, T1, T2)" (or "()"), Names is "(#N1, #N2)".
#define UE_DECLARE_DYNAMIC_DELEGATE_TYPE(Base, bMulticast, Name, Types, Names)                                         \
	class Name : public Base<Name UE_DELEGATE_EXPAND Types>                                                            \
	{                                                                                                                  \
	public:                                                                                                            \
		static UFunction* GetSignature()                                                                               \
		{                                                                                                              \
			static UFunction* const Signature =                                                                        \
			    ::UE::Object::Private::MakeDelegateSignature<Name, bMulticast UE_DELEGATE_EXPAND Types>(               \
			        #Name, {UE_DELEGATE_EXPAND Names});                                                                \
			return Signature;                                                                                          \
		}                                                                                                              \
	};

// Single-cast.
#define DECLARE_DYNAMIC_DELEGATE(Name) UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicDelegate, false, Name, (), ())
// The list carries its own leading comma so that an empty list leaves no stray comma after the
// class name. With (FOnHit, float, Damage) the lists are (, float) and ("Damage"), which gives the
// base ::TDynamicDelegate<FOnHit, float> and the signature arguments <FOnHit, false, float>.
#define DECLARE_DYNAMIC_DELEGATE_OneParam(Name, T1, N1)                                                                \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicDelegate, false, Name, (, T1), (#N1))
// Angle brackets do not shield commas from the preprocessor: a type such as TMap<FName, int32>
// would be split into two arguments and break the count, so give it an alias first.
#define DECLARE_DYNAMIC_DELEGATE_TwoParams(Name, T1, N1, T2, N2)                                                       \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicDelegate, false, Name, (, T1, T2), (#N1, #N2))
#define DECLARE_DYNAMIC_DELEGATE_ThreeParams(Name, T1, N1, T2, N2, T3, N3)                                             \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicDelegate, false, Name, (, T1, T2, T3), (#N1, #N2, #N3))

// Multicast.
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE(Name)                                                                       \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicMulticastDelegate, true, Name, (), ())
// The true becomes the bMulticast template argument of MakeDelegateSignature, so the base and this
// flag have to be chosen together.
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(Name, T1, N1)                                                      \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicMulticastDelegate, true, Name, (, T1), (#N1))
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(Name, T1, N1, T2, N2)                                             \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicMulticastDelegate, true, Name, (, T1, T2), (#N1, #N2))
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_ThreeParams(Name, T1, N1, T2, N2, T3, N3)                                   \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicMulticastDelegate, true, Name, (, T1, T2, T3), (#N1, #N2, #N3))
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_FourParams(Name, T1, N1, T2, N2, T3, N3, T4, N4)                            \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicMulticastDelegate, true, Name, (, T1, T2, T3, T4), (#N1, #N2, #N3, #N4))
// Types and names travel in separate lists and are matched by position only, so a form for another
// count must extend both lists in the same order.
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_FiveParams(Name, T1, N1, T2, N2, T3, N3, T4, N4, T5, N5)                    \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicMulticastDelegate, true, Name, (, T1, T2, T3, T4, T5),                  \
	                                 (#N1, #N2, #N3, #N4, #N5))
// Takes 13 arguments, the class name and six pairs. This is the largest form here; the single-cast
// and sparse ones stop at three parameters.
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_SixParams(Name, T1, N1, T2, N2, T3, N3, T4, N4, T5, N5, T6, N6)             \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicMulticastDelegate, true, Name, (, T1, T2, T3, T4, T5, T6),              \
	                                 (#N1, #N2, #N3, #N4, #N5, #N6))

// Sparse multicast (reflected as a sparse multicast member; reachable by name through FMulticastDelegateRef).
#define DECLARE_DYNAMIC_MULTICAST_SPARSE_DELEGATE(Name)                                                                \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicSparseDelegate, true, Name, (), ())
// Sparse delegates also pass true for bMulticast; only the base class sets them apart from the
// ordinary multicast forms.
#define DECLARE_DYNAMIC_MULTICAST_SPARSE_DELEGATE_OneParam(Name, T1, N1)                                               \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicSparseDelegate, true, Name, (, T1), (#N1))
#define DECLARE_DYNAMIC_MULTICAST_SPARSE_DELEGATE_TwoParams(Name, T1, N1, T2, N2)                                      \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicSparseDelegate, true, Name, (, T1, T2), (#N1, #N2))
#define DECLARE_DYNAMIC_MULTICAST_SPARSE_DELEGATE_ThreeParams(Name, T1, N1, T2, N2, T3, N3)                            \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE(::TDynamicSparseDelegate, true, Name, (, T1, T2, T3), (#N1, #N2, #N3))

// For a delegate whose parameter types are incomplete where it is declared (a pawn's event that passes the pawn):
// the _EXTERN forms take the parameter types only, and IMPLEMENT_DYNAMIC_DELEGATE_SIGNATURE(Name, "N1", "N2") in one
// source file, where the types are complete, builds the signature with its parameter names.
#define UE_DECLARE_DYNAMIC_DELEGATE_TYPE_EXTERN(Base, Name, ...)                                                       \
	class Name : public Base<Name __VA_OPT__(, ) __VA_ARGS__>                                                          \
	{                                                                                                                  \
	public:                                                                                                            \
		static UFunction* GetSignature();                                                                              \
	};
// __VA_OPT__ emits the comma only when types follow, so (FOnDone) gives the base
// ::TDynamicDelegate<FOnDone> and (FOnHit, float) gives ::TDynamicDelegate<FOnHit, float>.
#define DECLARE_DYNAMIC_DELEGATE_EXTERN(Name, ...)                                                                     \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE_EXTERN(::TDynamicDelegate, Name __VA_OPT__(, ) __VA_ARGS__)
// A type containing a comma works here without an alias, since __VA_ARGS__ puts the pieces back
// together with their commas.
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_EXTERN(Name, ...)                                                           \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE_EXTERN(::TDynamicMulticastDelegate, Name __VA_OPT__(, ) __VA_ARGS__)
// No bMulticast flag is passed in the _EXTERN forms; the base alone tells the kinds apart.
#define DECLARE_DYNAMIC_MULTICAST_SPARSE_DELEGATE_EXTERN(Name, ...)                                                    \
	UE_DECLARE_DYNAMIC_DELEGATE_TYPE_EXTERN(::TDynamicSparseDelegate, Name __VA_OPT__(, ) __VA_ARGS__)
// The names must be quoted here, unlike in the declaring macros, which add the quotes themselves.
// Types are not repeated, so list the names in the order of the types in the declaration. The
// function it defines is not inline: using it in two source files gives a duplicate definition,
// and leaving it out gives a link error where GetSignature is used.
#define IMPLEMENT_DYNAMIC_DELEGATE_SIGNATURE(Name, ...)                                                                \
	UFunction* Name::GetSignature()                                                                                    \
	{                                                                                                                  \
		static UFunction* const Signature = MakeSignature(#Name, {__VA_ARGS__});                                       \
		return Signature;                                                                                              \
	}

// Binding by a member function's name: Event.AddDynamic(this, &UMyClass::OnHit) binds "OnHit", which must be a
// reflected function of the object's class.
#define AddDynamic(UserObject, FuncName)                                                                               \
	Internal_AddDynamic(UserObject, FuncName, ::UE::Object::FunctionNameFromText(#FuncName))
// The name comes from the text of the argument, so write the function out as &UMyClass::OnHit. A
// variable holding the pointer would pass the variable's own name as the text.
#define AddUniqueDynamic(UserObject, FuncName)                                                                         \
	Internal_AddUniqueDynamic(UserObject, FuncName, ::UE::Object::FunctionNameFromText(#FuncName))
// The name is derived the same way as when binding, so spell out the same function here as in the
// call that bound it.
#define RemoveDynamic(UserObject, FuncName)                                                                            \
	Internal_RemoveDynamic(UserObject, FuncName, ::UE::Object::FunctionNameFromText(#FuncName))
// As a function-like macro this rewrites any later call spelled BindDynamic(...), whatever object
// it is made on, so avoid that name for unrelated methods.
#define BindDynamic(UserObject, FuncName)                                                                              \
	Internal_BindDynamic(UserObject, FuncName, ::UE::Object::FunctionNameFromText(#FuncName))
