/*
 * Checks gameplay tags from end to end: registering dotted names in the one global manager,
 * matching a tag against its parents, holding tags in a container, and carrying them through text
 * and archives. The fixture empties the manager and registers three names before each test, which
 * makes five tags with their parents, and empties it again afterwards; the counts in the tests
 * rest on that. Tags come either from a lookup, which gives an invalid tag for an unknown name, or
 * unchecked from a name, which lets a test hold a valid tag that was not registered.
 */
#include "TestArchive.h"

#include "Core/GameplayTagContainer.h"
#include "Core/GameplayTagsManager.h"
#include "Core/Log.h"
#include "Core/Map.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
class GameplayTagsTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The manager is shared by the whole process, so tags left by an earlier test would change
		// the counts.
		Manager().ResetForTests();
		Manager().AddTag("Door.State.Open");
		Manager().AddTag("Door.Locked");
		Manager().AddTag("Weather");
	}
	void TearDown() override { Manager().ResetForTests(); }

	static FGameplayTagsManager& Manager() { return FGameplayTagsManager::Get(); }
	static FGameplayTag Tag(const char* Name) { return FGameplayTag::RequestGameplayTag(Name); }
	static FGameplayTag Unregistered(const char* Name) { return FGameplayTag::FromNameUnchecked(Name); }
};
} // namespace

TEST_F(GameplayTagsTest, RegistrationAddsParentsAndRejectsBadNames)
{
	for (const char* Name : {"Door", "Door.State", "Door.State.Open", "door.state.OPEN", "Door.Locked", "Weather"})
		EXPECT_TRUE(Manager().IsRegistered(Name)) << Name;
	// Door.State.Open brings in Door and Door.State, Door.Locked adds one more under the same
	// Door, and Weather stands alone: 3 + 1 + 1 = 5.
	EXPECT_EQ(Manager().Num(), 5);
	EXPECT_FALSE(Manager().IsRegistered("Door.State.Closed"));
	EXPECT_FALSE(Manager().IsRegistered(NAME_None));

	// Found tags keep the spelling they were registered with.
	EXPECT_STREQ(*Tag("door.state.open").ToString(), "Door.State.Open");
	EXPECT_FALSE(Tag("Door.State.Closed").IsValid());

	FLogCapture Log;
	// The second argument asks for a log entry when the lookup fails; the result is an invalid tag
	// either way.
	EXPECT_FALSE(FGameplayTag::RequestGameplayTag("Missing", true).IsValid());
	EXPECT_TRUE(Log.Contains("Missing"));

	for (const char* Bad : {"", ".A", "A.", "A..B", "A B", "A\"B", "A,B", "(A)"})
		EXPECT_FALSE(Manager().AddTag(Bad).IsValid()) << Bad;
	// A refused name must leave nothing behind, not even a parent such as the A in A..B.
	EXPECT_EQ(Manager().Num(), 5);

	Manager().ResetForTests();
	EXPECT_FALSE(Manager().IsRegistered("Door"));
}

TEST_F(GameplayTagsTest, MatchesTag)
{
	struct FCase
	{
		FGameplayTag This, Other;
		bool bMatches;
	};
	// A match needs the left tag to be registered and the right one to be that tag or one of its
	// parents. Fog therefore does not match even itself, though == holds for it.
	const FCase Cases[] = {
	    {Tag("Door.State.Open"), Tag("Door.State.Open"), true},
	    {Tag("Door.State.Open"), Tag("Door.State"), true},
	    {Tag("Door.State.Open"), Tag("Door"), true},
	    {Tag("Door.State"), Tag("Door.State.Open"), false}, // a parent does not match its child
	    {Tag("Door.Locked"), Tag("Door.State"), false},
	    {Tag("Door"), Unregistered("Do"), false}, // a name prefix is not a parent
	    {Tag("Door.State.Open"), Unregistered("door.STATE"), true},
	    {FGameplayTag(), FGameplayTag(), false},
	    {Tag("Door"), FGameplayTag(), false},
	    {FGameplayTag(), Tag("Door"), false},
	    {Unregistered("Door.State.Open.Wide"), Tag("Door"), false}, // this tag is not registered
	    {Unregistered("Fog"), Unregistered("Fog"), false},
	};
	for (const FCase& C : Cases)
		EXPECT_EQ(C.This.MatchesTag(C.Other), C.bMatches) << *C.This.ToString() << " vs " << *C.Other.ToString();
}

TEST_F(GameplayTagsTest, ValueSemanticsAndMapKeys)
{
	const FGameplayTag Fog = Unregistered("Fog");
	EXPECT_TRUE(Fog.IsValid());
	EXPECT_EQ(Fog, Unregistered("FOG"));
	// Names compare without regard to case, so equal tags must hash alike or the map lookups below
	// would miss.
	EXPECT_EQ(GetTypeHash(Fog), GetTypeHash(Unregistered("fog")));
	EXPECT_NE(Fog, FGameplayTag());
	EXPECT_FALSE(FGameplayTag().IsValid());

	TMap<FGameplayTag, int32> Values;
	// The empty tag is an ordinary key with its own entry.
	Values.Add(FGameplayTag(), 1);
	Values.Add(Tag("Door"), 2);
	Values.Add(Fog, 3);
	EXPECT_EQ(*Values.Find(FGameplayTag()), 1);
	EXPECT_EQ(*Values.Find(Unregistered("door")), 2);
	EXPECT_EQ(*Values.Find(Unregistered("fog")), 3);
}

TEST_F(GameplayTagsTest, ContainerQueries)
{
	FGameplayTagContainer Held;
	EXPECT_TRUE(Held.IsEmpty());
	Held.AddTag(Tag("Door.State.Open"));
	Held.AddTag(Tag("Door.State.Open"));
	Held.AddTag(FGameplayTag());
	Held.AddTag(Unregistered("Fog"));
	// Four adds leave two tags: the repeat and the empty tag are dropped, while the unregistered
	// Fog is kept.
	EXPECT_EQ(Held.Num(), 2);

	EXPECT_TRUE(Held.HasTag(Tag("Door.State")));
	EXPECT_TRUE(Held.HasTag(Tag("Door.State.Open")));
	// MatchesTag refuses unregistered tags, so the container has to find Fog by equality as well.
	EXPECT_TRUE(Held.HasTag(Unregistered("Fog")));
	EXPECT_FALSE(Held.HasTag(Tag("Door.Locked")));
	EXPECT_FALSE(Held.HasTag(FGameplayTag()));
	EXPECT_TRUE(Held.HasTagExact(Tag("Door.State.Open")));
	// The exact lookup does not climb to parents: the held Door.State.Open answers for Door.State
	// through HasTag alone.
	EXPECT_FALSE(Held.HasTagExact(Tag("Door.State")));

	const auto Make = [](std::initializer_list<FGameplayTag> Tags)
	{
		FGameplayTagContainer C;
		for (const FGameplayTag& T : Tags)
			C.AddTag(T);
		return C;
	};
	// Parents count here as they do in HasTag. An empty list is met at once, and one missing tag
	// is enough to fail.
	const std::pair<FGameplayTagContainer, bool> Required[] = {
	    {Make({}), true},
	    {Make({Tag("Door.State")}), true},
	    {Make({Tag("Door"), Unregistered("Fog")}), true},
	    {Make({Tag("Door.State"), Tag("Door.Locked")}), false},
	    {Make({Tag("Weather")}), false},
	};
	for (const auto& [Req, bExpected] : Required)
		EXPECT_EQ(Held.HasAll(Req), bExpected) << Req.Num();

	TArray<FString> Names;
	for (const FGameplayTag& T : Held)
		Names.Add(T.ToString());
	// Iteration gives the tags in the order they were added.
	EXPECT_EQ(Names, (TArray<FString>{"Door.State.Open", "Fog"}));

	EXPECT_TRUE(Held.RemoveTag(Unregistered("fog")));
	EXPECT_FALSE(Held.RemoveTag(Unregistered("fog")));
	EXPECT_EQ(Held.Num(), 1);
}

TEST_F(GameplayTagsTest, ConfigTextAndArchive)
{
	EXPECT_STREQ(*Tag("Door.State").ToExportText(), "(TagName=\"Door.State\")");
	EXPECT_STREQ(*FGameplayTag().ToExportText(), "(TagName=\"\")");

	const std::pair<const char*, const char*> Good[] = {
	    {"(TagName=\"Door.State\")", "Door.State"},
	    {"  ( TagName = \"Fog.Thick\" ) ", "Fog.Thick"}, // unregistered tags are kept
	    {"(TagName=Door)", "Door"},
	    {"(tagname=\"Door\")", "Door"},
	    {"(TagName=\"\")", ""},
	    {"(TagName=None)", ""},
	};
	for (auto [Text, Name] : Good)
	{
		FGameplayTag T;
		EXPECT_TRUE(T.ImportText(Text)) << Text;
		EXPECT_STREQ(*T.ToString(), Name) << Text;
	}
	const char* Bad[] = {"",
	                     "TagName=\"A\"",
	                     "(TagName=\"A\"",
	                     "(Name=\"A\")",
	                     "(TagName\"A\")",
	                     "(TagName=\"A)",
	                     "(TagName=\"A\",Other=1)",
	                     "(TagName=\"A B\")",
	                     "(TagName=\"A..B\")"};
	for (const char* Text : Bad)
	{
		// Starting from a valid tag shows that a failed import clears the target instead of
		// leaving the old value.
		FGameplayTag T = Tag("Door");
		EXPECT_FALSE(T.ImportText(Text)) << Text;
		EXPECT_FALSE(T.IsValid()) << Text;
	}

	FGameplayTag Round;
	ASSERT_TRUE(Round.ImportText(Tag("Door.State.Open").ToExportText()));
	// This match needs a registered tag, so an imported tag must work with the manager just as a
	// looked-up one does.
	EXPECT_TRUE(Round.MatchesTag(Tag("Door")));

	EXPECT_EQ(RoundTrip(Tag("Door.State")), Tag("Door.State"));
	// Loading does not drop a tag for being unregistered.
	EXPECT_EQ(RoundTrip(Unregistered("Fog")), Unregistered("Fog"));
	EXPECT_EQ(RoundTrip(FGameplayTag()), FGameplayTag());
}

TEST_F(GameplayTagsTest, ConcurrentRegistrationAndLookup)
{
	{
		// The threads join when the vector leaves this scope, so the count below is read after the
		// last AddTag.
		std::vector<std::jthread> Threads;
		for (int32 T = 0; T < 4; ++T)
			Threads.emplace_back(
			    [T]
			    {
				    for (int32 I = 0; I < 200; ++I)
				    {
					    // T % 2 gives two threads the same names, so they race to register the
					    // same tags and the same parent.
					    const FString Name = FString::Printf("Thread%d.Item%d", T % 2, I);
					    const FGameplayTag Added = Manager().AddTag(FName(Name));
					    // The parent must be visible to lookups as soon as AddTag returns.
					    EXPECT_TRUE(Added.MatchesTag(
					        FGameplayTag::RequestGameplayTag(FName(FString::Printf("Thread%d", T % 2)))));
					    EXPECT_TRUE(Tag("Door.State.Open").MatchesTag(Tag("Door")));
				    }
			    });
	}
	// Two roots with 200 items each make 2 * 201 = 402 tags on top of the fixture's 5. More than
	// 407 would mean that racing threads registered a name twice.
	EXPECT_EQ(Manager().Num(), 5 + 2 * 201);
}
