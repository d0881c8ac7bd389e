/*
 * Tests multicast and single-cast delegates: call order, removal, and bindings that lapse when
 * their object dies. Listeners append to a Log array, so the order of a broadcast can be compared
 * as a whole. Weak bindings depend on the installed object hooks, which here answer from
 * GLiveObjects, so erasing an address kills an object while its memory stays valid.
 */
#include "Core/String.h"
#include "Delegates/MulticastDelegate.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Stands in for the object system: an object lives while its address is in the set.
std::set<const void*> GLiveObjects;

// Installs the hooks for the length of a test and clears them and the global set afterwards, so no
// liveness answer carries over.
struct FFakeObjects
{
	FFakeObjects()
	{
		UE::Delegates::SetObjectHooks(
			[](const UObject* O) { return FDelegateObjectHandle{O, 0, 1}; },
			[](const FDelegateObjectHandle& H) { return GLiveObjects.count(H.Ptr) != 0; });
	}
	~FFakeObjects()
	{
		UE::Delegates::SetObjectHooks(nullptr, nullptr);
		GLiveObjects.clear();
	}
};

// The delegates only take the address of an object; these never get dereferenced as UObjects.
struct FListener
{
	TArray<FString>* Log;
	FString Name;
	void OnEvent(int32 Value) { Log->Add(FString::Printf("%s:%d", *Name, Value)); }
};
UObject* AsObject(FListener* L)
{
	return reinterpret_cast<UObject*>(L);
}
} // namespace

DECLARE_MULTICAST_DELEGATE_OneParam(FOnEvent, int32);

TEST(DelegateTest, BroadcastRunsNewestFirstAndKeepsDuplicates)
{
	TArray<FString> Log;
	FOnEvent Event;
	Event.AddLambda([&](int32 V) { Log.Add(FString::Printf("a:%d", V)); });
	const FDelegateHandle B = Event.AddLambda([&](int32 V) { Log.Add(FString::Printf("b:%d", V)); });
	Event.AddLambda([&](int32 V) { Log.Add(FString::Printf("c:%d", V)); });
	Event.Broadcast(1);
	EXPECT_EQ(Log, (TArray<FString>{"c:1", "b:1", "a:1"}));
	EXPECT_TRUE(Event.Remove(B));
	EXPECT_FALSE(Event.Remove(B));
	Log.Reset();
	Event.Broadcast(2);
	EXPECT_EQ(Log, (TArray<FString>{"c:2", "a:2"}));
}

TEST(DelegateTest, DeadObjectsAreSkippedThenDropped)
{
	// Declared first so that it is destroyed last, after the delegates that may still use the
	// hooks.
	FFakeObjects Objects;
	TArray<FString> Log;
	FListener A{&Log, "A"}, B{&Log, "B"};
	GLiveObjects = {&A, &B};
	FOnEvent Event;
	Event.AddWeakLambda(AsObject(&A), [&](int32 V) { A.OnEvent(V); });
	Event.AddWeakLambda(AsObject(&B), [&](int32 V) { B.OnEvent(V); });
	GLiveObjects.erase(&A);
	Event.Broadcast(5);
	EXPECT_EQ(Log, (TArray<FString>{"B:5"}));
	EXPECT_FALSE(Event.IsBoundToObject(&A));
	EXPECT_EQ(Event.RemoveAll(&B), 1);
	// A was not removed by hand, so this holds because its dead entry no longer counts.
	EXPECT_FALSE(Event.IsBound());

	TDelegate<void(int32)> Single = TDelegate<void(int32)>::CreateWeakLambda(AsObject(&B), [&](int32 V) { B.OnEvent(V); });
	GLiveObjects.erase(&B);
	EXPECT_FALSE(Single.ExecuteIfBound(7));
	EXPECT_FALSE(Single.IsBound());
}

TEST(DelegateTest, RemovalAndAdditionDuringBroadcastAreSafe)
{
	TArray<FString> Log;
	FOnEvent Event, Other;
	FDelegateHandle First, Self;
	First = Event.AddLambda([&](int32) { Log.Add("first"); });
	// Added after First, so it runs earlier and can remove it in time. Self is captured by
	// reference because its handle exists only once AddLambda returns.
	Self = Event.AddLambda([&](int32) {
		Log.Add("self");
		Event.Remove(Self);  // removes itself while running
		Event.Remove(First); // and a listener not yet called
		Event.AddLambda([&](int32) { Log.Add("late"); }); // not called in this broadcast
		Other.AddLambda([&](int32) { Log.Add("other"); });
	});
	Event.Broadcast(0);
	EXPECT_EQ(Log, (TArray<FString>{"self"}));
	Log.Reset();
	Event.Broadcast(0);
	Other.Broadcast(0);
	EXPECT_EQ(Log, (TArray<FString>{"late", "other"}));
	// Newest, so it runs first, and Clear drops the late listener unrun. Its own captures must
	// outlive Clear, as Log is used after it.
	Event.AddLambda([&](int32) { Event.Clear(); Log.Add("clear"); });
	Log.Reset();
	Event.Broadcast(0);
	EXPECT_EQ(Log, (TArray<FString>{"clear"}));
	EXPECT_FALSE(Event.IsBound());
}

TEST(DelegateTest, SingleCastBindings)
{
	TArray<FString> Log;
	FListener L{&Log, "raw"};
	TDelegate<void(int32)> D;
	EXPECT_FALSE(D.IsBound());
	EXPECT_FALSE(D.ExecuteIfBound(1));
	D.BindRaw(&L, &FListener::OnEvent);
	EXPECT_TRUE(D.ExecuteIfBound(3));
	TDelegate<int32(int32)> Twice = TDelegate<int32(int32)>::CreateLambda([](int32 V) { return V * 2; });
	EXPECT_EQ(Twice.Execute(21), 42);
	D.Unbind();
	EXPECT_FALSE(D.IsBound());
	EXPECT_EQ(Log, (TArray<FString>{"raw:3"}));
}
