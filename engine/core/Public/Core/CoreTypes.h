// Fixed-size integer names, the engine's assertion macros and a few shared constants.
#pragma once

#include <cstddef>
#include <cstdint>

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using SIZE_T = std::size_t;
using TCHAR = char; // strings are UTF-8 in memory

#define TEXT(x) x

// The "not found" index: TMap compares the result of a slot lookup with it before using that slot.
inline constexpr int32 INDEX_NONE = -1;

enum EForceInit
{
	ForceInit,
	ForceInitToZero
};

enum ENoInit
{
	NoInit
};

namespace UE::Core::Private
{
// Being [[noreturn]], it must end the process or throw; returning from it would be undefined
// behaviour.
[[noreturn]] void OnCheckFailed(const char* Expr, const char* File, int Line, const char* Message);
void OnEnsureFailed(const char* Expr, const char* File, int Line);
} // namespace UE::Core::Private

// check() guards invariants and is on in every build but shipping; bad input must never reach one.
#if defined(DORMIK_SHIPPING) && DORMIK_SHIPPING
#define DO_CHECK 0
#else
#define DO_CHECK 1
#endif

#if DO_CHECK
// The do/while (0) makes the macro one statement, so "if (A) check(B); else ..." still parses.
// Expr must have no side effects that the program needs, since the shipping form drops it.
#define check(Expr)                                                                                                    \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!(Expr)) [[unlikely]]                                                                                      \
			::UE::Core::Private::OnCheckFailed(#Expr, __FILE__, __LINE__, nullptr);                                    \
	} while (0)
#define checkf(Expr, Message)                                                                                          \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!(Expr)) [[unlikely]]                                                                                      \
			::UE::Core::Private::OnCheckFailed(#Expr, __FILE__, __LINE__, Message);                                    \
	} while (0)
// Control never continues past this in checked builds, but the shipping form does nothing and
// falls through to the next statement.
#define checkNoEntry() ::UE::Core::Private::OnCheckFailed("unreachable", __FILE__, __LINE__, nullptr)
#define verify(Expr) check(Expr)
// An expression rather than a statement, so it can sit in a condition: "if (ensure(Ptr))" reports
// a null Ptr, yields false and lets the caller carry on.
#define ensure(Expr)                                                                                                   \
	((Expr) ? true : (::UE::Core::Private::OnEnsureFailed(#Expr, __FILE__, __LINE__), false))
#else
#define check(Expr) ((void)0)
#define checkf(Expr, Message) ((void)0)
#define checkNoEntry() ((void)0)
// Still evaluates Expr and discards the result, so verify(Init()) runs Init in shipping builds
// where check(Init()) would not.
#define verify(Expr) ((void)(Expr))
// Keeps the bool result without the report, so branches built on ensure behave alike in every
// build.
#define ensure(Expr) (!!(Expr))
#endif
