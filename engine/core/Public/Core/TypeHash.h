// GetTypeHash for built-in types; engine types declare their own beside the type.
#pragma once

#include "Core/CoreTypes.h"

#include <bit>
#include <type_traits>

// Reduces built-in values to 32 bits; integers from 0 to 2^32 - 1 hash to themselves.
template <typename T>
	requires(std::is_integral_v<T> || std::is_enum_v<T>)
inline uint32 GetTypeHash(T Value)
{
	const uint64 V = uint64(Value);
	return uint32(V) ^ uint32(V >> 32) * 0x9e3779b1u;
}

template <typename T>
inline uint32 GetTypeHash(const T* Ptr)
{
	// Addresses within one 16-byte block hash alike.
	const uint64 V = uint64(reinterpret_cast<std::uintptr_t>(Ptr)) >> 4;
	return uint32(V * 0x9e3779b97f4a7c15ull >> 32);
}

inline uint32 GetTypeHash(float Value)
{
	// -0.0 equals 0.0 but has other bits, so both need one fixed hash.
	return Value == 0.0f ? 0u : GetTypeHash(std::bit_cast<uint32>(Value));
}
inline uint32 GetTypeHash(double Value)
{
	return Value == 0.0 ? 0u : GetTypeHash(std::bit_cast<uint64>(Value));
}

struct FTypeHasher
{
	template <typename T>
	size_t operator()(const T& Value) const
	{
		// Argument-dependent lookup also finds overloads declared later beside their types.
		return GetTypeHash(Value);
	}
};
