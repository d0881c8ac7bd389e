// Core's native delegates bound to objects, with the object module's hooks installed.
#include "DelegateTestTypes.h"

#include "Delegates/MulticastDelegate.h"

namespace
{
// The call log is shared between tests, so SetUp empties it before any delegate is bound.
class FNativeDelegateObjectTest : public FObjectTest
{
protected:
	void SetUp() override
	{
		FObjectTest::SetUp();
		DelegateCallLog().clear();
		Outer = MakeOuter();
	}
	// Swaps the log out, so each check sees only the calls made since the previous one.
	static std::vector<std::string> TakeLog()
	{
		std::vector<std::string> Log;
		Log.swap(DelegateCallLog());
		return Log;
	}
	using FLog = std::vector<std::string>;
	UObject* Outer = nullptr;
};
} // namespace

TEST_F(FNativeDelegateObjectTest, MulticastSkipsAndDropsDeadObjects)
{
	UDelegateListener* Kept = NewObject<UDelegateListener>(Outer, "Kept");
	UDelegateListener* Collected = NewObject<UDelegateListener>(Outer, "Collected");
	UDelegateListener* Marked = NewObject<UDelegateListener>(Outer, "Marked");
	// Two of the three are rooted, so the collection below destroys just "Collected".
	Kept->AddToRoot();
	Marked->AddToRoot();
	TMulticastDelegate<void(int32)> Event;
	Event.AddUObject(Collected, &UDelegateListener::NativeHit);
	Event.AddUObject(Kept, &UDelegateListener::NativeHit);
	// The raw capture is usable only because the binding is tied to Marked and is skipped once
	// Marked is garbage.
	Event.AddWeakLambda(Marked, [Marked](int32 Value) { Marked->Record("Lambda " + std::to_string(Value)); });
	TDelegate<void(int32)> Single;
	Single.BindUObject(Collected, &UDelegateListener::NativeHit);

	CollectGarbage();
	// A newcomer may reuse the collected object's slot; the old bindings must not reach it.
	UDelegateListener* Newcomer = NewObject<UDelegateListener>(Outer, "Newcomer");
	ASSERT_TRUE(Newcomer);
	// Marked after the collection, so this object is still in memory and tests the garbage state
	// rather than destruction.
	Marked->MarkAsGarbage();
	EXPECT_FALSE(Single.IsBound());
	EXPECT_FALSE(Single.ExecuteIfBound(0));
	EXPECT_EQ(Single.GetUObject(), nullptr);
	Event.Broadcast(1);
	EXPECT_EQ(TakeLog(), (FLog{"Kept:Hit 1"}));

	// Dropped after the broadcast: a revived object is not called again.
	Marked->ClearGarbage();
	Event.Broadcast(2);
	EXPECT_EQ(TakeLog(), (FLog{"Kept:Hit 2"}));

	Event.AddUObject(Marked, &UDelegateListener::NativeHit);
	Event.AddUObject(Marked, &UDelegateListener::NativeHit);
	EXPECT_TRUE(Event.IsBoundToObject(Marked));
	// The same method added twice makes two bindings. The count is 2 and not 3 because the lambda
	// bound earlier was already dropped by the first broadcast.
	EXPECT_EQ(Event.RemoveAll(Marked), 2);
	Event.Broadcast(3);
	EXPECT_EQ(TakeLog(), (FLog{"Kept:Hit 3"}));

	Event.AddUObject(Marked, &UDelegateListener::NativeHit);
	Event.AddUObject(Kept, &UDelegateListener::NativeHit);
	Event.Clear();
	EXPECT_FALSE(Event.IsBound());
	Event.Broadcast(4);
	EXPECT_TRUE(TakeLog().empty());
	Kept->RemoveFromRoot();
	Marked->RemoveFromRoot();
}
