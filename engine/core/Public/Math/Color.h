// FLinearColor (float RGBA, linear) and FColor (8-bit RGBA), for tints and debug drawing.
#pragma once

#include "Core/CoreTypes.h"

// Two plain colour values with the same constructors and constants but separate storage; no
// conversion between them is declared here. Defaults are all zero, alpha included, while leaving
// alpha out of the component constructor gives an opaque colour.
struct FLinearColor
{
	float R = 0.0f;
	float G = 0.0f;
	float B = 0.0f;
	float A = 0.0f;

	static const FLinearColor White;
	static const FLinearColor Black;
	static const FLinearColor Transparent;

	constexpr FLinearColor() = default;
	constexpr FLinearColor(float InR, float InG, float InB, float InA = 1.0f) : R(InR), G(InG), B(InB), A(InA) {}
	constexpr explicit FLinearColor(EForceInit) {}
	friend constexpr bool operator==(const FLinearColor&, const FLinearColor&) = default;
};

struct FColor
{
	// Stored in the engine's byte order.
	uint8 B = 0;
	uint8 G = 0;
	uint8 R = 0;
	uint8 A = 0;

	static const FColor White;
	static const FColor Black;
	static const FColor Transparent;

	constexpr FColor() = default;
	// Arguments come in R, G, B, A order although the members are laid out B, G, R, A: FColor(255,
	// 0, 0) is stored as the bytes 0, 0, 255, 255.
	constexpr FColor(uint8 InR, uint8 InG, uint8 InB, uint8 InA = 255) : B(InB), G(InG), R(InR), A(InA) {}
	constexpr explicit FColor(EForceInit) {}
	friend constexpr bool operator==(const FColor&, const FColor&) = default;
};

// Defined after both structs because a struct is still incomplete inside its own body.
inline constexpr FLinearColor FLinearColor::White{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr FLinearColor FLinearColor::Black{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr FLinearColor FLinearColor::Transparent{0.0f, 0.0f, 0.0f, 0.0f};
inline constexpr FColor FColor::White{255, 255, 255, 255};
inline constexpr FColor FColor::Black{0, 0, 0, 255};
inline constexpr FColor FColor::Transparent{0, 0, 0, 0};
