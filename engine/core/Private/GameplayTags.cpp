/*
 * Keeps the process-wide set of registered gameplay tags and answers whether one tag descends from
 * another. Adding a tag registers its dotted parents too, and MatchesTag relies on that to decide
 * by text alone. Containers hold plain tags and use the manager through MatchesTag. A shared mutex
 * lets lookups run side by side while additions are exclusive.
 */
#include "Core/Archive.h"
#include "Core/GameplayTagContainer.h"
#include "Core/GameplayTagsManager.h"
#include "Core/Log.h"
#include "Core/Set.h"

#include <mutex>
#include <shared_mutex>

namespace
{
// Dots may only separate non-empty parts, so ".A", "A." and "A..B" fail. Whitespace, quotes,
// commas and parentheses are refused as well; the last three have a meaning in exported text.
bool IsValidTagText(std::string_view Text)
{
	if (Text.empty() || Text.front() == '.' || Text.back() == '.')
		return false;
	char Previous = 0;
	for (const char C : Text)
	{
		if (C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '"' || C == '\'' || C == ',' || C == '(' ||
		    C == ')' || (C == '.' && Previous == '.'))
			return false;
		Previous = C;
	}
	return true;
}
} // namespace

struct FGameplayTagsManager::FImpl
{
	mutable std::shared_mutex Mutex;
	TSet<FName> Tags;
};

FGameplayTagsManager::FGameplayTagsManager() : Impl(std::make_unique<FImpl>()) {}
FGameplayTagsManager::~FGameplayTagsManager() = default;

FGameplayTagsManager& FGameplayTagsManager::Get()
{
	static FGameplayTagsManager Manager;
	return Manager;
}

// Adding "A.B.C" also registers "A" and "A.B". An invalid name gives an empty tag and leaves the
// set as it was.
FGameplayTag FGameplayTagsManager::AddTag(FName TagName)
{
	if (TagName.IsNone())
		return FGameplayTag();
	const FString Text = TagName.ToString();
	if (!IsValidTagText(Text.View()))
	{
		UE_LOG(LogCore, Error, "Invalid gameplay tag name '%s'", *Text);
		return FGameplayTag();
	}
	std::unique_lock Lock(Impl->Mutex);
	// Parents first, so a reader that sees the tag also sees its parents.
	for (int32 I = 0; I < Text.Len(); ++I)
		if (Text[I] == '.')
			Impl->Tags.Add(FName(Text.View().substr(0, size_t(I))));
	return FGameplayTag::FromNameUnchecked(Impl->Tags.Add(TagName));
}

FGameplayTag FGameplayTagsManager::RequestGameplayTag(FName TagName, bool bErrorIfNotFound) const
{
	if (!TagName.IsNone())
	{
		std::shared_lock Lock(Impl->Mutex);
		// The tag is built from the name stored in the set, while the shared lock is still held.
		if (const FName* Found = Impl->Tags.Find(TagName))
			return FGameplayTag::FromNameUnchecked(*Found);
	}
	if (bErrorIfNotFound)
		UE_LOG(LogCore, Error, "Requested gameplay tag '%s' was not found", *TagName.ToString());
	return FGameplayTag();
}

bool FGameplayTagsManager::IsRegistered(FName TagName) const
{
	std::shared_lock Lock(Impl->Mutex);
	return !TagName.IsNone() && Impl->Tags.Contains(TagName);
}

int32 FGameplayTagsManager::Num() const
{
	std::shared_lock Lock(Impl->Mutex);
	return Impl->Tags.Num();
}

void FGameplayTagsManager::ResetForTests()
{
	std::unique_lock Lock(Impl->Mutex);
	Impl->Tags.Empty();
}

// FGameplayTag

FGameplayTag FGameplayTag::RequestGameplayTag(FName TagName, bool bErrorIfNotFound)
{
	return FGameplayTagsManager::Get().RequestGameplayTag(TagName, bErrorIfNotFound);
}

bool FGameplayTag::MatchesTag(const FGameplayTag& Other) const
{
	// Only this tag has to be registered; an unregistered one does not match even itself.
	if (!IsValid() || !Other.IsValid() || !FGameplayTagsManager::Get().IsRegistered(TagName))
		return false;
	if (TagName == Other.TagName)
		return true;
	// Registered tags have registered parents, so descent is a dotted prefix.
	const FString Text = TagName.ToString();
	const FString Parent = Other.TagName.ToString();
	// The dot keeps "Ability" from matching "AbilityX": for "Ability.Fire" the length 12 exceeds 7
	// and character 7 is a dot. The length test comes first so that the index is in range.
	return Text.Len() > Parent.Len() && Text[Parent.Len()] == '.' && Text.StartsWith(Parent.View());
}

FString FGameplayTag::ToExportText() const
{
	return FString::Printf("(TagName=\"%s\")", *ToString());
}

// Reads the form ToExportText writes, with optional quotes and spaces around the parts. The tag is
// cleared first, so it is empty after a failure. The name is not looked up, so an unregistered tag
// can result.
bool FGameplayTag::ImportText(const FString& Text)
{
	TagName = FName();
	FString Rest = Text.TrimStartAndEnd();
	if (!Rest.RemoveFromStart("(", ESearchCase::CaseSensitive) || !Rest.RemoveFromEnd(")", ESearchCase::CaseSensitive))
		return false;
	Rest = Rest.TrimStartAndEnd();
	if (!Rest.RemoveFromStart("TagName"))
		return false;
	Rest = Rest.TrimStartAndEnd();
	if (!Rest.RemoveFromStart("=", ESearchCase::CaseSensitive))
		return false;
	Rest = Rest.TrimStartAndEnd();
	if (Rest.StartsWith("\"", ESearchCase::CaseSensitive))
	{
		// A single quote character would count as both the opening and the closing one.
		if (Rest.Len() < 2 || !Rest.EndsWith("\"", ESearchCase::CaseSensitive))
			return false;
		Rest = Rest.Mid(1, Rest.Len() - 2);
	}
	// An empty name or None is a successful import of the empty tag.
	if (Rest.IsEmpty() || Rest.Equals("None", ESearchCase::IgnoreCase))
		return true;
	if (!IsValidTagText(Rest.View()))
		return false;
	TagName = FName(Rest);
	return true;
}

FArchive& operator<<(FArchive& Ar, FGameplayTag& Tag)
{
	Ar << Tag.TagName;
	// A failed load must not leave a half-read name in the tag.
	if (Ar.IsLoading() && Ar.IsError())
		Tag.TagName = FName();
	return Ar;
}

// FGameplayTagContainer

void FGameplayTagContainer::AddTag(const FGameplayTag& Tag)
{
	if (Tag.IsValid())
		GameplayTags.AddUnique(Tag);
}

bool FGameplayTagContainer::RemoveTag(const FGameplayTag& Tag)
{
	// AddTag keeps entries unique, so removing one is enough.
	return GameplayTags.RemoveSingle(Tag) > 0;
}

bool FGameplayTagContainer::HasTag(const FGameplayTag& Tag) const
{
	if (!Tag.IsValid())
		return false;
	for (const FGameplayTag& Held : GameplayTags)
		if (Held == Tag || Held.MatchesTag(Tag))
			return true;
	return false;
}

bool FGameplayTagContainer::HasTagExact(const FGameplayTag& Tag) const
{
	return Tag.IsValid() && GameplayTags.Contains(Tag);
}

bool FGameplayTagContainer::HasAll(const FGameplayTagContainer& Required) const
{
	// An empty Required is satisfied by any container.
	for (const FGameplayTag& Tag : Required)
		if (!HasTag(Tag))
			return false;
	return true;
}
