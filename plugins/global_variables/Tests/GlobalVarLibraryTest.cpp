/*
 * Checks the static library functions, which look up the store through a world-context object and
 * then forward to it. Writes go through the library and are checked on the handler, or are planted
 * on the handler and read through the library. Most of the care goes into actors and objects,
 * which live in two maps but look like one value to library callers. The handler's own setters
 * leave the other map alone, so the tests use them whenever both maps must be filled under one
 * key.
 */
#include "Core/Log.h"
#include "GlobalVarSystemBPLibrary.h"
#include "GlobalVarTestFixture.h"
#include "UObject/FunctionCall.h"

using Lib = UGlobalVarSystemBPLibrary;

// Context only serves to find the store; Object and Actor are the values stored, one for each of
// the two maps.
class FGlobalVarLibraryTest : public FGlobalVarTest
{
protected:
	void SetUp() override
	{
		FGlobalVarTest::SetUp();
		Context = SpawnActor();
		Object = NewObject<UGlobalVarListener>(GetTransientPackage());
		Actor = SpawnActor();
	}
	UObject* Context = nullptr;
	UObject* Object = nullptr;
	AActor* Actor = nullptr;
};

TEST_F(FGlobalVarLibraryTest, FindsTheStoreOfTheContextsGameInstance)
{
	EXPECT_EQ(Lib::GetHandler(Context), Handler);
	// The world itself also works as a context, not only an actor in it.
	EXPECT_EQ(Lib::GetHandler(World), Handler);
	Lib::SetIntKey(Context, KeyA, 5);
	EXPECT_EQ(Handler->GetIntKey(KeyA), 5);
	EXPECT_EQ(Lib::GetIntKey(Context, KeyA), 5);
	Lib::ClearGlobalVariable(Context, KeyA, EClearKeyType::Int);
	// Looks at the map, since the getter would answer 0 for a stored 0 as well.
	EXPECT_FALSE(Handler->IntMap.Contains(KeyA));
}

TEST_F(FGlobalVarLibraryTest, WithoutAWorldGettersGiveDefaultsAndNothingChanges)
{
	// Known values go in first, so that a call which reached the store in spite of the bad context
	// would show up as a wrong read or a lost value.
	Handler->SetIntKey(KeyA, 5);
	Handler->SetObjectKey(KeyA, Object);
	Events().clear();
	// An object in the transient package belongs to no world, so the lookup fails for it as it
	// does for null.
	UObject* NoWorld = NewObject<UGlobalVarListener>(GetTransientPackage());
	for (UObject* Bad : {NoWorld, static_cast<UObject*>(nullptr)})
	{
		// A new capture for each pass, so each of the two contexts has to produce its own log
		// message.
		FLogCapture Log;
		EXPECT_EQ(Lib::GetHandler(Bad), nullptr);
		EXPECT_EQ(Lib::GetIntKey(Bad, KeyA), 0);
		EXPECT_EQ(Lib::GetStringKey(Bad, KeyA), FString());
		EXPECT_EQ(Lib::GetClassKey(Bad, KeyA), nullptr);
		EXPECT_FALSE(Lib::GetTagKey(Bad, KeyA).IsValid());
		// Starts as true so that the check proves the getter writes false, not merely that it
		// leaves the flag alone.
		bool bValid = true;
		EXPECT_EQ(Lib::GetObjectKey(Bad, KeyA, nullptr, bValid), nullptr);
		EXPECT_FALSE(bValid);
		bValid = true;
		EXPECT_EQ(Lib::GetActorKey(Bad, KeyA, nullptr, bValid), nullptr);
		EXPECT_FALSE(bValid);
		Lib::SetIntKey(Bad, KeyA, 9);
		// An empty tag counts as a change on every write, so this call would broadcast if it
		// reached the store.
		Lib::SetTagKey(Bad, KeyA, FGameplayTag());
		Lib::SetObjectKey(Bad, KeyA, nullptr);
		Lib::SetActorKey(Bad, KeyA, Actor);
		Lib::ClearGlobalVariable(Bad, KeyA, EClearKeyType::Int);
		EXPECT_EQ(Lib::CreateGlobalObject(Bad, KeyB, UGlobalVarListener::StaticClass()), nullptr);
		EXPECT_TRUE(Log.Contains("GetWorldFromContextObject"));
	}
	EXPECT_EQ(Handler->GetIntKey(KeyA), 5);
	EXPECT_EQ(Handler->GetObjectKey(KeyA), Object);
	EXPECT_EQ(Handler->GetActorKey(KeyA), nullptr);
	EXPECT_EQ(Handler->GetObjectKey(KeyB), nullptr);
	EXPECT_TRUE(Events().empty());
}

TEST_F(FGlobalVarLibraryTest, ObjectValuesGoToTheMapOfTheirKind)
{
	// An actor through SetObjectKey lands in the actor map.
	Lib::SetObjectKey(Context, KeyA, Actor);
	// The value's own class picks the map, not the setter that was called, and the broadcast
	// carries the type of the map it went to.
	EXPECT_EQ(Handler->GetActorKey(KeyA), Actor);
	EXPECT_FALSE(Handler->ObjectMap.Contains(KeyA));
	EXPECT_EQ(Events(), (std::vector<FGlobalVarEvent>{{KeyA, EClearKeyType::Actor}}));

	bool bValid = false;
	EXPECT_EQ(Lib::GetActorKey(Context, KeyA, nullptr, bValid), Actor);
	EXPECT_TRUE(bValid);
	EXPECT_EQ(Lib::GetObjectKey(Context, KeyA, nullptr, bValid), Actor);
	EXPECT_TRUE(bValid);

	// The actor map is read first; GetActorKey never reads the object map.
	Handler->SetObjectKey(KeyB, Object);
	EXPECT_EQ(Lib::GetActorKey(Context, KeyB, nullptr, bValid), nullptr);
	EXPECT_FALSE(bValid);
	// Written on the handler so that the object stays under KeyB. The library's setter would null
	// it, and there would be no choice between the maps to test.
	Handler->SetActorKey(KeyB, Actor);
	EXPECT_EQ(Lib::GetObjectKey(Context, KeyB, nullptr, bValid), Actor);
	// A null actor entry does not hide the object.
	Handler->SetActorKey(KeyB, nullptr);
	EXPECT_EQ(Lib::GetObjectKey(Context, KeyB, nullptr, bValid), Object);
	EXPECT_TRUE(bValid);
}

TEST_F(FGlobalVarLibraryTest, ClassArgumentsAreNotConsulted)
{
	Lib::SetObjectKey(Context, KeyA, Object);
	Lib::SetActorKey(Context, KeyB, Actor);
	bool bValid = false;
	// The object is no actor, yet it comes back with bValid set. The flag says only that the value
	// is not null, so callers must check the class themselves.
	EXPECT_EQ(Lib::GetObjectKey(Context, KeyA, AActor::StaticClass(), bValid), Object);
	EXPECT_TRUE(bValid);
	EXPECT_EQ(Lib::GetActorKey(Context, KeyB, AActor::StaticClass(), bValid), Actor);
	EXPECT_TRUE(bValid);
}

TEST_F(FGlobalVarLibraryTest, NullClearsActorThenObjectWithABroadcastEach)
{
	// Both maps are filled through the handler, a state that the library's setters would not leave
	// behind.
	Handler->SetActorKey(KeyA, Actor);
	Handler->SetObjectKey(KeyA, Object);
	Events().clear();
	Lib::SetObjectKey(Context, KeyA, nullptr);
	EXPECT_EQ(Events(), (std::vector<FGlobalVarEvent>{{KeyA, EClearKeyType::Actor}, {KeyA, EClearKeyType::Object}}));
	bool bValid = true;
	EXPECT_EQ(Lib::GetObjectKey(Context, KeyA, nullptr, bValid), nullptr);
	EXPECT_FALSE(bValid);
}

// The last write through the library wins, whichever map the previous value was in.
TEST_F(FGlobalVarLibraryTest, StoringOneKindNullsTheOtherMapsEntry)
{
	bool bValid = false;
	std::vector<UObject*> Seen;
	// Records what a listener reads through the library at the moment of each broadcast, to pin
	// down the steps of a write and not just its result.
	Listener->Hook = [&](FGameplayTag Key, EClearKeyType)
	{
		bool bSeen = false;
		Seen.push_back(Lib::GetObjectKey(Context, Key, nullptr, bSeen));
	};
	Lib::SetActorKey(Context, KeyA, Actor);
	Events().clear();
	Seen.clear();
	// The actor entry is nulled and announced before the object is stored. A listener on the first
	// broadcast therefore finds neither, and in between the key reads as null.
	Lib::SetObjectKey(Context, KeyA, Object);
	EXPECT_EQ(Lib::GetObjectKey(Context, KeyA, nullptr, bValid), Object);
	EXPECT_EQ(Handler->GetActorKey(KeyA), nullptr);
	EXPECT_EQ(Events(), (std::vector<FGlobalVarEvent>{{KeyA, EClearKeyType::Actor}, {KeyA, EClearKeyType::Object}}));
	// The actor is gone by the first broadcast; the last one reads the new value.
	EXPECT_EQ(Seen, (std::vector<UObject*>{nullptr, Object}));

	Events().clear();
	Seen.clear();
	// The same steps the other way round: the object entry is nulled first, then the actor is
	// stored.
	Lib::SetObjectKey(Context, KeyA, Actor);
	EXPECT_EQ(Lib::GetObjectKey(Context, KeyA, nullptr, bValid), Actor);
	EXPECT_EQ(Handler->GetObjectKey(KeyA), nullptr);
	EXPECT_EQ(Events(), (std::vector<FGlobalVarEvent>{{KeyA, EClearKeyType::Object}, {KeyA, EClearKeyType::Actor}}));
	EXPECT_EQ(Seen, (std::vector<UObject*>{nullptr, Actor}));
	// The hook holds a reference to Seen, which ends with this test, so the listener must not keep
	// it.
	Listener->Hook = nullptr;

	// Storing where the other map is already empty touches nothing else.
	Events().clear();
	Lib::SetObjectKey(Context, KeyB, Object);
	EXPECT_EQ(Events(), (std::vector<FGlobalVarEvent>{{KeyB, EClearKeyType::Object}}));
	// The actor map gets no null entry when it had nothing under the key.
	EXPECT_FALSE(Handler->ActorMap.Contains(KeyB));
}

TEST_F(FGlobalVarLibraryTest, CreateGlobalObject)
{
	// A new object outered to the store, filed under the key with an Object broadcast.
	UObject* Created = Lib::CreateGlobalObject(Context, KeyA, UGlobalVarListener::StaticClass());
	// Stops the test here on failure, as the next checks dereference the pointer.
	ASSERT_NE(Created, nullptr);
	EXPECT_EQ(Created->GetClass(), UGlobalVarListener::StaticClass());
	EXPECT_EQ(Created->GetOuter(), Handler);
	EXPECT_EQ(Handler->GetObjectKey(KeyA), Created);
	EXPECT_EQ(Events(), (std::vector<FGlobalVarEvent>{{KeyA, EClearKeyType::Object}}));

	// An existing value is returned whatever its class, and nothing is made.
	Events().clear();
	// The lookup comes before the class is used: an actor class could not be made here, but the
	// stored listener object is returned all the same.
	EXPECT_EQ(Lib::CreateGlobalObject(Context, KeyA, AActor::StaticClass()), Created);
	Handler->SetActorKey(KeyB, Actor);
	// Planting the actor broadcast once, and that event must not count against the call below.
	Events().clear();
	EXPECT_EQ(Lib::CreateGlobalObject(Context, KeyB, UGlobalVarListener::StaticClass()), Actor);
	EXPECT_TRUE(Events().empty());

	// Nothing to make: no class, no context, or a class the factory cannot make here.
	const FGameplayTag Fresh = FGameplayTagsManager::Get().AddTag("Var.Fresh");
	// Fresh has nothing stored under it, so an existing value cannot hide a refused creation in
	// these four calls.
	EXPECT_EQ(Lib::CreateGlobalObject(Context, Fresh, nullptr), nullptr);
	EXPECT_EQ(Lib::CreateGlobalObject(nullptr, Fresh, UGlobalVarListener::StaticClass()), nullptr);
	EXPECT_EQ(Lib::CreateGlobalObject(Context, Fresh, UGlobalVarAbstractProbe::StaticClass()), nullptr);
	EXPECT_EQ(Lib::CreateGlobalObject(Context, Fresh, AActor::StaticClass()), nullptr);
	// A refused creation leaves no trace, not even a null entry that would make the key look used.
	EXPECT_FALSE(Handler->ObjectMap.Contains(Fresh));
	EXPECT_FALSE(Handler->ActorMap.Contains(Fresh));
	EXPECT_TRUE(Events().empty());
}

// Blueprints reach both through reflection.
TEST_F(FGlobalVarLibraryTest, StoreAndLibraryAreCallableByName)
{
	CallFunctionByName(Handler, "SetTagKey", KeyA, TagChild);
	EXPECT_EQ(CallFunctionByName<FGameplayTag>(Handler, "GetTagKey", KeyA), TagChild);
	// The library's functions are static and it has no instance of its own, so the class default
	// object serves as the target for calls by name.
	UObject* Library = GetMutableDefault<UGlobalVarSystemBPLibrary>();
	CallFunctionByName(Library, "SetVectorKey", Context, KeyA, FVector(1, 2, 3));
	EXPECT_EQ(Handler->GetVectorKey(KeyA), FVector(1, 2, 3));
	bool bValid = false;
	Handler->SetActorKey(KeyB, Actor);
	// The flag was false before the call, so the check below also proves that an output argument
	// travels back through a call by name.
	EXPECT_EQ(CallFunctionByName<AActor*>(Library, "GetActorKey", Context, KeyB, TSubclassOf<AActor>(), bValid), Actor);
	EXPECT_TRUE(bValid);
	CallFunctionByName(Handler, "ClearKey", KeyA, EClearKeyType::Tag);
	EXPECT_FALSE(Handler->TagMap.Contains(KeyA));
}
