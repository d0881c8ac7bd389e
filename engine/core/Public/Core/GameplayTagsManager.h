// FGameplayTagsManager: the process-wide registry of gameplay tags. Registering "A.B.C" also registers "A.B" and
// "A". Safe to use from any thread.
#pragma once

#include "Core/GameplayTag.h"

#include <memory>

class FGameplayTagsManager
{
public:
	static FGameplayTagsManager& Get();

	// Registers TagName and its parents and returns the tag; the empty tag when the name is not a dotted list of
	// non-empty parts free of spaces, quotes, commas and brackets.
	FGameplayTag AddTag(FName TagName);
	// The registered tag, spelt as first registered; the empty tag when there is none.
	FGameplayTag RequestGameplayTag(FName TagName, bool bErrorIfNotFound = false) const;
	bool IsRegistered(FName TagName) const;
	int32 Num() const;

	// Forgets every tag; for tests.
	void ResetForTests();

	~FGameplayTagsManager();

private:
	FGameplayTagsManager();
	struct FImpl;
	std::unique_ptr<FImpl> Impl;
};
