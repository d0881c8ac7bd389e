// FText: display text. Either localisable (namespace, key, source) or culture invariant; copies share the data.
#pragma once

#include "Core/Name.h"

#include <memory>

class FArchive;

class FText
{
public:
	FText();

	static FText FromString(const FString& S);
	static FText FromName(FName N);
	static FText AsCultureInvariant(const FString& S);
	static FText AsLocalizable(const FString& Namespace, const FString& Key, const FString& Source);
	static const FText& GetEmpty();

	const FString& ToString() const { return Data->Source; }
	bool IsEmpty() const { return Data->Source.IsEmpty(); }
	bool IsCultureInvariant() const { return Data->bInvariant; }
	bool IsLocalizable() const { return !Data->Namespace.IsEmpty() || !Data->Key.IsEmpty(); }
	const FString& GetNamespace() const { return Data->Namespace; }
	const FString& GetKey() const { return Data->Key; }

	// Exact text equality.
	bool EqualTo(const FText& Other) const { return ToString().Equals(Other.ToString(), ESearchCase::CaseSensitive); }
	// Culture-aware at secondary strength: accents count, case does not.
	bool EqualToCaseIgnored(const FText& Other) const;
	// Display texts are rebuilt for the current culture; with one culture there is nothing to do.
	void Rebuild() const {}
	bool IdenticalTo(const FText& Other) const { return Data == Other.Data; }

	// int32 flags (culture invariant), int8 history; no history: int32 whether a string follows, then the string;
	// base history: namespace, key and source. Other histories are read as an error.
	friend FArchive& operator<<(FArchive& Ar, FText& Value);

private:
	struct FData
	{
		FString Source;
		FString Namespace;
		FString Key;
		bool bInvariant = false;
	};
	explicit FText(std::shared_ptr<const FData> InData) : Data(std::move(InData)) {}
	std::shared_ptr<const FData> Data;
};
