// FGameplayTag: a hierarchical dotted label ("Door.State.Open"). Tags normally come from the tag manager; a tag
// read from a struct or config keeps its name even when nobody registered it.
#pragma once

#include "Core/Name.h"

class FArchive;

struct FGameplayTag
{
	FGameplayTag() = default;

	// The registered tag with this name, or the empty tag (logged as an error when bErrorIfNotFound).
	static FGameplayTag RequestGameplayTag(FName TagName, bool bErrorIfNotFound = false);
	// A tag holding TagName whether or not it is registered, as structs and config carry them.
	static FGameplayTag FromNameUnchecked(FName TagName)
	{
		FGameplayTag Tag;
		Tag.TagName = TagName;
		return Tag;
	}

	FName GetTagName() const { return TagName; }
	bool IsValid() const { return !TagName.IsNone(); }
	FString ToString() const { return IsValid() ? TagName.ToString() : FString(); }

	// True when this tag equals Other or descends from it ("A.B.C" matches "A.B"). False when either tag is empty
	// or this tag is not registered.
	bool MatchesTag(const FGameplayTag& Other) const;
	// Same name, both non-empty.
	bool MatchesTagExact(const FGameplayTag& Other) const { return IsValid() && TagName == Other.TagName; }

	// Config form: (TagName="A.B"); the empty tag is (TagName="").
	FString ToExportText() const;
	// Reads the config form (quotes optional, spaces around the parts allowed); the name need not be registered but
	// must be a well-formed tag name. False and the empty tag on anything else.
	bool ImportText(const FString& Text);

	friend bool operator==(const FGameplayTag& A, const FGameplayTag& B) { return A.TagName == B.TagName; }
	friend bool operator<(const FGameplayTag& A, const FGameplayTag& B) { return A.TagName < B.TagName; }

	// The tag name.
	friend FArchive& operator<<(FArchive& Ar, FGameplayTag& Tag);

private:
	FName TagName;
};

inline uint32 GetTypeHash(const FGameplayTag& Tag)
{
	return GetTypeHash(Tag.GetTagName());
}
