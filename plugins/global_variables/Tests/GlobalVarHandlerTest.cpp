/*
 * Checks the store's own setters, getters and ClearKey, called on the handler directly. A table of
 * kinds holds one set of callbacks per value type, so the same test body runs over every kind; a
 * second table lists old and new value pairs at the edge of what counts as a change. Each test
 * writes through the handler and then reads the listener's recorded events, which have to be
 * emptied before the step under test. At this level a setter touches only its own kind's map, so
 * one tag can hold a value of every kind.
 */
#include "GlobalVarTestFixture.h"

#include <cmath>
#include <limits>

namespace
{
// Both arguments must deduce the same T, which is why the null defaults in the kind table are cast
// and the byte values are written as uint8(0) and uint8(200). The overloads below win over this
// template for types that need another comparison.
template <typename T>
bool Same(const T& A, const T& B)
{
	return A == B;
}
bool Same(const FText& A, const FText& B)
{
	return A.EqualTo(B);
}
// Compares the paths as strings, so neither asset has to be loaded. Two unloaded references to
// different assets would look alike if only the resolved pointers were compared.
bool Same(const TSoftObjectPtr<UObject>& A, const TSoftObjectPtr<UObject>& B)
{
	return A.ToString() == B.ToString();
}
bool Same(const TSoftClassPtr<UObject>& A, const TSoftClassPtr<UObject>& B)
{
	return A.ToString() == B.ToString();
}

// One value type of the store, wrapped in callbacks that take only a key, so the tests can loop
// over types with different setter and getter signatures.
struct FKind
{
	const char* Name;
	// Both the type a broadcast for this kind must carry and the argument that makes ClearKey act
	// on it.
	EClearKeyType Type;
	std::function<void(FGameplayTag)> SetDefault;
	std::function<void(FGameplayTag)> SetSample;
	std::function<bool(FGameplayTag)> ReadsDefault;
	std::function<bool(FGameplayTag)> ReadsSample;
	// Size of the kind's map. A getter answers the default for an absent key and for a stored
	// default alike, so only this count tells them apart.
	std::function<int32()> Entries;
};

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

// Adds a sample object and actor to the common fixture, for the kinds whose sample value has to
// exist at run time.
class FGlobalVarKindsTest : public FGlobalVarTest
{
protected:
	void SetUp() override
	{
		FGlobalVarTest::SetUp();
		SampleObject = NewObject<UGlobalVarListener>(GetTransientPackage());
		SampleActor = SpawnActor();
	}

	// Every kind with its default and one other value (soft references name assets that are not loaded).
	std::vector<FKind> Kinds()
	{
// Kind is pasted into the setter, getter and map names, while TypeName names the enumerator
// separately because the two can differ, as with SoftPtr and SoftPointer. The value arguments are
// pasted into the lambdas and evaluated on each call, so SampleObject and SampleActor are read
// when a callback runs, not when the table is built.
#define GLOBALVAR_KIND(Kind, TypeName, DefaultValue, SampleValue)                                                      \
	FKind                                                                                                              \
	{                                                                                                                  \
#Kind, EClearKeyType::TypeName,                                                                                \
		    [this](FGameplayTag K) { Handler->Set##Kind##Key(K, DefaultValue); }, [this](FGameplayTag K)               \
		{ Handler->Set##Kind##Key(K, SampleValue); }, [this](FGameplayTag K)                                           \
		{ return Same(Handler->Get##Kind##Key(K), DefaultValue); }, [this](FGameplayTag K)                             \
		{ return Same(Handler->Get##Kind##Key(K), SampleValue); }, [this] { return Handler->Kind##Map.Num(); }         \
	}
		// Object stands before Actor, and the clear test relies on it: clearing an object also
		// clears the actor under the same key, so no actor may be stored yet when the object's
		// turn comes.
		return {
		    GLOBALVAR_KIND(Bool, Bool, false, true),
		    GLOBALVAR_KIND(Float, Float, 0.0f, 2.5f),
		    GLOBALVAR_KIND(Int, Int, 0, 7),
		    GLOBALVAR_KIND(Byte, Byte, uint8(0), uint8(200)),
		    GLOBALVAR_KIND(Vector, Vector, FVector(), FVector(1, 2, 3)),
		    GLOBALVAR_KIND(Rotator, Rotator, FRotator(), FRotator(10, 20, 30)),
		    GLOBALVAR_KIND(Name, Name, FName(), FName("Foo")),
		    GLOBALVAR_KIND(String, String, FString(), FString("hello")),
		    GLOBALVAR_KIND(Text, Text, FText(), FText::FromString("hello")),
		    GLOBALVAR_KIND(Class, Class, static_cast<UClass*>(nullptr), UGlobalVarListener::StaticClass()),
		    GLOBALVAR_KIND(Object, Object, static_cast<UObject*>(nullptr), static_cast<UObject*>(SampleObject)),
		    GLOBALVAR_KIND(Actor, Actor, static_cast<AActor*>(nullptr), SampleActor),
		    GLOBALVAR_KIND(Tag, Tag, FGameplayTag(), TagChild),
		    GLOBALVAR_KIND(SoftPtr, SoftPointer, TSoftObjectPtr<UObject>(),
		                   TSoftObjectPtr<UObject>(FSoftObjectPath("/Game/Data/Unloaded.Unloaded"))),
		    GLOBALVAR_KIND(SoftClass, SoftClass, TSoftClassPtr<UObject>(),
		                   TSoftClassPtr<UObject>(FSoftObjectPath("/Game/Data/Unloaded.Unloaded_C"))),
		};
#undef GLOBALVAR_KIND
	}

	// A raw pointer does not keep the object alive through a collection; only a reference the
	// collector knows about does.
	UGlobalVarListener* SampleObject = nullptr;
	AActor* SampleActor = nullptr;
};

TEST_F(FGlobalVarKindsTest, AbsentKeyGivesTheDefault)
{
	for (const FKind& Kind : Kinds())
		EXPECT_TRUE(Kind.ReadsDefault(KeyA)) << Kind.Name;
}

// The listener reads the store from inside the broadcast, which proves that the value is written
// before listeners are told.
TEST_F(FGlobalVarKindsTest, SetThenGetBroadcastsOnceWithTheNewValueInPlace)
{
	for (const FKind& Kind : Kinds())
	{
		Events().clear();
		bool bListenerSawNewValue = false;
		// The hook refers to this pass's locals, so each pass replaces it, and nothing after the
		// loop may broadcast. The final loop only reads.
		Listener->Hook = [&](FGameplayTag, EClearKeyType) { bListenerSawNewValue = Kind.ReadsSample(KeyA); };
		Kind.SetSample(KeyA);
		EXPECT_TRUE(Kind.ReadsSample(KeyA)) << Kind.Name;
		EXPECT_TRUE(Kind.ReadsDefault(KeyB)) << Kind.Name << ": other keys stay apart";
		EXPECT_EQ(Events(), (std::vector<FGlobalVarEvent>{{KeyA, Kind.Type}})) << Kind.Name;
		EXPECT_TRUE(bListenerSawNewValue) << Kind.Name;
		// The same value again is stored silently.
		Events().clear();
		Kind.SetSample(KeyA);
		EXPECT_TRUE(Events().empty()) << Kind.Name;
	}
	// One tag holds a value of every kind at once.
	for (const FKind& Kind : Kinds())
		EXPECT_TRUE(Kind.ReadsSample(KeyA)) << Kind.Name;
}

TEST_F(FGlobalVarKindsTest, FirstSetOfTheDefaultIsStoredSilentlyExceptForTags)
{
	for (const FKind& Kind : Kinds())
	{
		Events().clear();
		Kind.SetDefault(KeyA);
		// A count of 1 shows that the default was really written, since the getter would answer
		// the same with no entry at all.
		EXPECT_EQ(Kind.Entries(), 1) << Kind.Name << ": stored";
		EXPECT_TRUE(Kind.ReadsDefault(KeyA)) << Kind.Name;
		// An empty tag never matches, so it counts as a change every time.
		const size_t Expected = Kind.Type == EClearKeyType::Tag ? 1 : 0;
		EXPECT_EQ(Events().size(), Expected) << Kind.Name;
	}
}

TEST_F(FGlobalVarKindsTest, ClearRemovesPerKindWithoutBroadcast)
{
	for (const FKind& Kind : Kinds())
	{
		Kind.SetSample(KeyA);
		Kind.SetSample(KeyB);
		// Drops the broadcasts of the two sets above, so the check at the end of the pass sees
		// only what ClearKey did.
		Events().clear();
		Handler->ClearKey(KeyA, Kind.Type);
		EXPECT_TRUE(Kind.ReadsDefault(KeyA)) << Kind.Name;
		EXPECT_TRUE(Kind.ReadsSample(KeyB)) << Kind.Name;
		// Actors are cleared to a null entry; every other kind loses the entry (soft references too, although
		// their assets are not loaded).
		EXPECT_EQ(Kind.Entries(), Kind.Type == EClearKeyType::Actor ? 2 : 1) << Kind.Name;
		EXPECT_TRUE(Events().empty()) << Kind.Name;
	}
	// Types outside the kinds clear nothing.
	for (const FKind& Kind : Kinds())
		Kind.SetSample(KeyA);
	Handler->ClearKey(KeyA, EClearKeyType(15));
	Handler->ClearKey(KeyA, EClearKeyType(255));
	for (const FKind& Kind : Kinds())
		EXPECT_TRUE(Kind.ReadsSample(KeyA)) << Kind.Name;
	// The last pass left the list empty and setting the samples again broadcast once per kind, 15
	// in all. A sixteenth event would have to come from the two calls with an unknown type.
	EXPECT_EQ(Events().size(), Kinds().size());
}

// The clear runs in one direction: it needs a non-null object under the key before it touches the
// actor map.
TEST_F(FGlobalVarKindsTest, ClearingAnObjectAlsoClearsTheActorUnderTheKey)
{
	Handler->SetObjectKey(KeyA, SampleObject);
	Handler->SetActorKey(KeyA, SampleActor);
	Handler->ClearKey(KeyA, EClearKeyType::Object);
	EXPECT_EQ(Handler->GetObjectKey(KeyA), nullptr);
	EXPECT_EQ(Handler->GetActorKey(KeyA), nullptr);
	EXPECT_FALSE(Handler->ObjectMap.Contains(KeyA));
	// A null object clears nothing, so the actor stays.
	Handler->SetActorKey(KeyB, SampleActor);
	Handler->ClearKey(KeyB, EClearKeyType::Object);
	EXPECT_EQ(Handler->GetActorKey(KeyB), SampleActor);
}

TEST_F(FGlobalVarKindsTest, StoredObjectsAndClassesSurviveCollection)
{
	// A weak pointer watches the object without keeping it alive, so it shows whether the store's
	// entry alone does so.
	const FWeakObjectPtr Weak(SampleObject);
	Handler->SetObjectKey(KeyA, SampleObject);
	// Cleared because the second collection destroys the object and would leave this pointer
	// dangling.
	SampleObject = nullptr;
	Engine.CollectGarbage();
	EXPECT_TRUE(Weak.IsValid());
	Handler->ClearKey(KeyA, EClearKeyType::Object);
	// With the entry gone nothing refers to the object any more, so this collection must take it.
	Engine.CollectGarbage();
	EXPECT_FALSE(Weak.IsValid());
}

namespace
{
// One edge case: SetOld puts the starting value in place, SetNew writes the second value, and
// bBroadcast says whether that second write must be announced.
struct FChangeRow
{
	const char* Name;
	std::function<void(UGlobalVarHandler*, FGameplayTag)> SetOld;
	std::function<void(UGlobalVarHandler*, FGameplayTag)> SetNew;
	bool bBroadcast;
};

// Old and New share T, so a row that mixes pointer types needs a cast, as the object row does. The
// lambdas copy the setter and both values and receive the store only when called, so a row stays
// valid after this function returns.
template <typename SetterType, typename T>
FChangeRow Row(const char* Name, SetterType Setter, T Old, T New, bool bBroadcast)
{
	return {Name, [=](UGlobalVarHandler* H, FGameplayTag K) { (H->*Setter)(K, Old); },
	        [=](UGlobalVarHandler* H, FGameplayTag K) { (H->*Setter)(K, New); }, bBroadcast};
}

// A pure yaw is the quaternion with Z = sin(yaw / 2) and W = cos(yaw / 2). Z is about 0.09993 at
// 11.47 degrees and 0.10001 at 11.48, so the two edge rows lie on either side of 0.1. At 360
// degrees W is -1, the negated identity, which is the same rotation and stays silent.
FRotator Yaw(double Degrees)
{
	return FRotator(0, Degrees, 0);
}
} // namespace

TEST_F(FGlobalVarKindsTest, ChangeTestsAtTheirEdges)
{
	using H = UGlobalVarHandler;
	// A tag no one registered matches nothing, not even itself, so storing it twice broadcasts
	// twice, just like an empty tag. For registered tags the new value must match the old one to
	// stay silent: a child matches its parent, but a parent does not match its child.
	const FGameplayTag Unregistered = FGameplayTag::FromNameUnchecked("Nobody.Registered.This");
	UObject* OtherObject = NewObject<UGlobalVarListener>(GetTransientPackage());
	// The vector tolerance is the float 0.01f, which as a double is about 0.0099999998. A
	// component of 0.01 written as a double is therefore just above it and broadcasts, while
	// double(0.01f) equals it and stays silent.
	const FVector V0(0, 0, 0);
	// A difference equal to the tolerance is no change; only a larger one is. Going to or from NaN
	// is a change but NaN over NaN is not, which a plain subtraction could not tell because a
	// comparison with NaN is false. Names, strings, texts and soft paths ignore case, yet an
	// accent counts, and sharp s does not equal SS.
	const std::vector<FChangeRow> Rows = {
	    Row("bool differs", &H::SetBoolKey, false, true, true),
	    Row("int differs", &H::SetIntKey, 1, 2, true),
	    Row("byte differs", &H::SetByteKey, uint8(1), uint8(2), true),
	    Row("float 1 -> 1.0005", &H::SetFloatKey, 1.0f, 1.0005f, false),
	    Row("float 1 -> 1.002", &H::SetFloatKey, 1.0f, 1.002f, true),
	    // 1.001f - 1.0f is 0.00100004673 in single precision, just over the tolerance.
	    Row("float 1 -> 1.001", &H::SetFloatKey, 1.0f, 1.001f, true),
	    Row("float 0 -> 0.001, exactly the tolerance", &H::SetFloatKey, 0.0f, 0.001f, false),
	    Row("float 1 -> NaN", &H::SetFloatKey, 1.0f, NaN, true),
	    Row("float NaN -> 1", &H::SetFloatKey, NaN, 1.0f, true),
	    Row("float NaN -> NaN", &H::SetFloatKey, NaN, NaN, false),
	    Row("vector 0.005", &H::SetVectorKey, V0, FVector(0.005, 0, 0), false),
	    Row("vector 0.01 as a double", &H::SetVectorKey, V0, FVector(0, 0.01, 0), true),
	    Row("vector the tolerance's own value", &H::SetVectorKey, V0, FVector(0, 0, double(0.01f)), false),
	    Row("vector component onto NaN", &H::SetVectorKey, V0, FVector(0, double(NaN), 0), true),
	    Row("vector component off NaN", &H::SetVectorKey, FVector(0, double(NaN), 0), V0, true),
	    Row("vector NaN over NaN", &H::SetVectorKey, FVector(double(NaN), 0, 0), FVector(double(NaN), 0, 0), false),
	    Row("vector NaN kept, other component moves", &H::SetVectorKey, FVector(double(NaN), 0, 0),
	        FVector(double(NaN), 1, 0), true),
	    Row("rotator yaw 10", &H::SetRotatorKey, Yaw(0), Yaw(10), false),
	    Row("rotator yaw 11.47", &H::SetRotatorKey, Yaw(0), Yaw(11.47), false),
	    Row("rotator yaw 11.48", &H::SetRotatorKey, Yaw(0), Yaw(11.48), true),
	    Row("rotator yaw 12", &H::SetRotatorKey, Yaw(0), Yaw(12), true),
	    Row("rotator yaw 360 (q and -q)", &H::SetRotatorKey, Yaw(0), Yaw(360), false),
	    Row("rotator yaw 190", &H::SetRotatorKey, Yaw(0), Yaw(190), true),
	    Row("name Foo -> foo", &H::SetNameKey, FName("Foo"), FName("foo"), false),
	    Row("name Foo -> Bar", &H::SetNameKey, FName("Foo"), FName("Bar"), true),
	    Row("string abc -> ABC", &H::SetStringKey, FString("abc"), FString("ABC"), false),
	    Row("string abc -> abd", &H::SetStringKey, FString("abc"), FString("abd"), true),
	    Row("text abc -> ABC", &H::SetTextKey, FText::FromString("abc"), FText::FromString("ABC"), false),
	    Row("text resume -> resume with accents", &H::SetTextKey, FText::FromString("resume"),
	        FText::FromString("r\xC3\xA9sum\xC3\xA9"), true),
	    Row("text Strasse with sharp s -> STRASSE", &H::SetTextKey,
	        FText::FromString("Stra\xC3\x9F"
	                          "e"),
	        FText::FromString("STRASSE"), true),
	    Row("tag parent -> child", &H::SetTagKey, TagParent, TagChild, false),
	    Row("tag child -> parent", &H::SetTagKey, TagChild, TagParent, true),
	    Row("tag empty -> empty", &H::SetTagKey, FGameplayTag(), FGameplayTag(), true),
	    Row("tag unregistered -> same", &H::SetTagKey, Unregistered, Unregistered, true),
	    Row("soft path differing in case", &H::SetSoftPtrKey, TSoftObjectPtr<UObject>(FSoftObjectPath("/Game/A.A:Sub")),
	        TSoftObjectPtr<UObject>(FSoftObjectPath("/game/a.a:SUB")), false),
	    Row("soft path to another asset", &H::SetSoftPtrKey, TSoftObjectPtr<UObject>(FSoftObjectPath("/Game/A.A")),
	        TSoftObjectPtr<UObject>(FSoftObjectPath("/Game/B.B")), true),
	    Row("soft class path differing in case", &H::SetSoftClassKey,
	        TSoftClassPtr<UObject>(FSoftObjectPath("/Game/A.A_C")),
	        TSoftClassPtr<UObject>(FSoftObjectPath("/GAME/A.a_c")), false),
	    Row("class pointer differs", &H::SetClassKey, UGlobalVarListener::StaticClass(), AActor::StaticClass(), true),
	    Row("object pointer differs", &H::SetObjectKey, static_cast<UObject*>(SampleObject), OtherObject, true),
	    Row("actor pointer differs", &H::SetActorKey, SampleActor, SpawnActor(), true),
	};
	for (const FChangeRow& Case : Rows)
	{
		// All rows share KeyA, so this write replaces whatever the previous row of the same kind
		// left there. It may broadcast itself, hence the clear before the second write.
		Case.SetOld(Handler, KeyA);
		Events().clear();
		Case.SetNew(Handler, KeyA);
		EXPECT_EQ(Events().size(), Case.bBroadcast ? 1u : 0u) << Case.Name;
	}
	// A silent change is still stored.
	Handler->SetFloatKey(KeyB, 1.0f);
	Handler->SetFloatKey(KeyB, 1.0005f);
	// The exact value is kept although 0.0005 is within the tolerance, and the next write is
	// compared with it. Small steps can thus add up in silence: 1, 1.0005 and 1.001 set one after
	// another would not broadcast.
	EXPECT_EQ(Handler->GetFloatKey(KeyB), 1.0005f);
	Handler->SetFloatKey(KeyB, NaN);
	// NaN is not equal to itself, so an equality check would fail here even with the right value
	// stored.
	EXPECT_TRUE(std::isnan(Handler->GetFloatKey(KeyB)));
}

TEST_F(FGlobalVarTest, ListenersMayCallBackIntoTheStore)
{
	Listener->Hook = [this](FGameplayTag Key, EClearKeyType Type)
	{
		// Without this test on the key, the nested set of KeyB would run the hook's body again
		// from its own broadcast.
		if (Key == KeyA)
			Handler->SetIntKey(KeyB, Handler->GetIntKey(KeyA) * 10);
	};
	Handler->SetIntKey(KeyA, 4);
	EXPECT_EQ(Handler->GetIntKey(KeyB), 40);
	// KeyB's broadcast runs inside KeyA's hook, yet KeyA comes first, so the listener records an
	// event before it calls the hook.
	EXPECT_EQ(Events(), (std::vector<FGlobalVarEvent>{{KeyA, EClearKeyType::Int}, {KeyB, EClearKeyType::Int}}));
}
