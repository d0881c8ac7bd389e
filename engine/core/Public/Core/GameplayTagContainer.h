// FGameplayTagContainer: a small set of gameplay tags with hierarchical queries.
#pragma once

#include "Core/Array.h"
#include "Core/GameplayTag.h"

struct FGameplayTagContainer
{
	FGameplayTagContainer() = default;
	explicit FGameplayTagContainer(const FGameplayTag& Tag) { AddTag(Tag); }

	// Adds a valid tag once; the empty tag is ignored.
	void AddTag(const FGameplayTag& Tag);
	// False when the tag was not there.
	bool RemoveTag(const FGameplayTag& Tag);
	void Reset() { GameplayTags.Reset(); }

	// True when the container holds Tag or a descendant of it.
	bool HasTag(const FGameplayTag& Tag) const;
	bool HasTagExact(const FGameplayTag& Tag) const;
	// True when every tag of Required passes HasTag; an empty Required always passes.
	bool HasAll(const FGameplayTagContainer& Required) const;

	bool IsEmpty() const { return GameplayTags.IsEmpty(); }
	bool IsValid() const { return !IsEmpty(); }
	int32 Num() const { return GameplayTags.Num(); }
	const FGameplayTag& GetByIndex(int32 Index) const { return GameplayTags[Index]; }

	auto begin() const { return GameplayTags.begin(); }
	auto end() const { return GameplayTags.end(); }

private:
	TArray<FGameplayTag> GameplayTags;
};
