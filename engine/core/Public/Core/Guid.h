// FGuid: four 32-bit words; all zero is the invalid guid. New guids come from an injectable generator.
#pragma once

#include "Core/String.h"

#include <functional>

namespace EGuidFormats
{
enum class Type
{
	Digits, // 32 upper-case hex digits, A to D
	DigitsWithHyphens,
};
}

struct FGuid
{
	uint32 A = 0;
	uint32 B = 0;
	uint32 C = 0;
	uint32 D = 0;

	constexpr FGuid() = default;
	constexpr FGuid(uint32 InA, uint32 InB, uint32 InC, uint32 InD) : A(InA), B(InB), C(InC), D(InD) {}

	bool IsValid() const { return (A | B | C | D) != 0; }
	void Invalidate() { A = B = C = D = 0; }
	FString ToString(EGuidFormats::Type Format = EGuidFormats::Type::Digits) const;
	// Reads the 32-digit form (or the hyphenated one); false and an invalid guid on anything else.
	static bool Parse(const FString& Text, FGuid& OutGuid);
	static FGuid NewGuid();

	// Tests make guid creation deterministic; an empty function restores the random generator.
	using FGenerator = std::function<FGuid()>;
	static void SetGenerator(FGenerator Generator);

	friend bool operator==(const FGuid& X, const FGuid& Y) = default;
	friend bool operator<(const FGuid& X, const FGuid& Y)
	{
		return X.A != Y.A ? X.A < Y.A : X.B != Y.B ? X.B < Y.B : X.C != Y.C ? X.C < Y.C : X.D < Y.D;
	}
	uint32& operator[](int32 Index) { return (&A)[Index]; }
};

inline uint32 GetTypeHash(const FGuid& G)
{
	return HashCombine(HashCombine(G.A, G.B), HashCombine(G.C, G.D));
}
