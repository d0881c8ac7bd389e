// The loop-back replicator: one object's replicated members into another through the codec, with notifications.
#include "NetTestFixture.h"

#include "Net/NetLoopback.h"

TEST_F(FNetTest, TheLoopbackCopiesEveryListedMemberThenNotifiesOnlyTheChangedOnesInListOrder)
{
	UWorld* World = Engine.CreateWorld("Loopback");
	ANetTestActor* From = SpawnThing(World, "From");
	ANetTestActor* To = SpawnThing(World, "To");
	ANetTestActor* Other = SpawnThing(World, "Other");
	From->Friend = From;
	From->Label = "L";
	From->Health = 7;
	From->Items.Add({3, Other, "I", true});
	From->Bytes = {1, 2, 3};
	From->When = FDateTime(2026, 5, 6);
	From->Precise = -0.0;
	FNetLoopbackReplicator Loopback;
	Loopback.MapObject(From, To);
	FNetTestTrace::Clear();
	FString Error;
	ASSERT_TRUE(Loopback.Replicate(From, To, &Error)) << *Error;
	EXPECT_EQ(To->Health, 7);
	EXPECT_EQ(To->Label.Str(), "L");
	// A reference to the source arrives as its counterpart; any other as itself.
	EXPECT_EQ(To->Friend, To);
	ASSERT_EQ(To->Items.Num(), 1);
	EXPECT_EQ(To->Items[0].Ref, Other);
	EXPECT_EQ(To->Items[0].Count, 3);
	// Not reflected, so it never travels: the received item has the default.
	EXPECT_FALSE(To->Items[0].bAppliedLocally);
	EXPECT_EQ(To->Bytes, From->Bytes);
	EXPECT_EQ(To->When, From->When);
	EXPECT_TRUE(std::signbit(To->Precise));
	EXPECT_GT(Loopback.GetBytes(), 0);
	// Every value was in place before the first notification, which prints the friend's name.
	EXPECT_THAT(TraceOf("standalone"), ::testing::ElementsAre("OnRep_Health=7", "OnRep_Label=L", "OnRep_Friend=To"));
	EXPECT_THAT(Loopback.GetNotified(), ::testing::ElementsAre("OnRep_Health", "OnRep_Label", "OnRep_Friend"));

	// Nothing changed: nothing notifies. One change: one notification.
	FNetTestTrace::Clear();
	ASSERT_TRUE(Loopback.Replicate(From, To));
	EXPECT_TRUE(Loopback.GetNotified().IsEmpty());
	From->Label = "M";
	ASSERT_TRUE(Loopback.Replicate(From, To));
	EXPECT_THAT(TraceOf("standalone"), ::testing::ElementsAre("OnRep_Label=M"));
}

TEST_F(FNetTest, TheLoopbackRefusesObjectsOfDifferentClassesAndChangesNothing)
{
	UWorld* World = Engine.CreateWorld("Loopback");
	ANetTestActor* From = SpawnThing(World, "From");
	From->Health = 5;
	UNetTestBit* Bit = NewObject<UNetTestBit>(From);
	FNetLoopbackReplicator Loopback;
	FString Error;
	EXPECT_FALSE(Loopback.Replicate(From, Bit, &Error));
	EXPECT_TRUE(Error.Contains("one class"));
	EXPECT_EQ(Bit->Value, 0);
	EXPECT_FALSE(Loopback.Replicate(nullptr, Bit, &Error));
}
