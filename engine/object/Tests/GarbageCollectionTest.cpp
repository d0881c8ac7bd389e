/*
 * Checks which objects the collector keeps and which it destroys. The usual pattern is to create
 * objects, link or root them in one particular way, take weak pointers, run CollectGarbage and
 * then ask the weak pointers what survived. The weak pointers have to be taken before the
 * collection, because a raw pointer to a destroyed object can't be examined afterwards. Objects
 * that must live through a collection are rooted for that time, and the root is dropped again
 * where the test wants them gone.
 */
#include "TestTypes.h"

#include "UObject/ObjectIterator.h"
#include "UObject/ScriptClassBuilder.h"

namespace
{
// Uses GetEvenIfUnreachable because IsValid also turns false for an object that is merely marked
// as garbage. Only a null from here is taken to mean that the object is gone.
bool Collected(const FWeakObjectPtr& Weak)
{
	return Weak.GetEvenIfUnreachable() == nullptr;
}
} // namespace

TEST_F(FObjectTest, UnreachableObjectsAreDestroyedInOrderAndWeakPointersTurnNull)
{
	UObject* Outer = MakeOuter();
	UGCProbe* Lost = NewObject<UGCProbe>(Outer, "Lost");
	TWeakObjectPtr<UGCProbe> Weak(Lost);
	TMap<TWeakObjectPtr<UGCProbe>, int32> ByWeak;
	ByWeak.Add(Weak, 5);
	EXPECT_TRUE(Weak.IsValid());
	CollectGarbage();
	EXPECT_FALSE(Weak.IsValid());
	EXPECT_TRUE(Weak.IsStale());
	EXPECT_TRUE(Weak == TWeakObjectPtr<UGCProbe>());
	// The entry was added while the object lived and must still be found now, so the lookup of a
	// weak pointer can't depend on whether its object is alive.
	ASSERT_TRUE(ByWeak.Find(Weak));
	EXPECT_EQ(*ByWeak.Find(Weak), 5);
	std::vector<FLifetimeRecord> Mine;
	// The log may hold records of other objects, so only those of "Lost" are compared. Exactly two
	// must remain: each hook ran once.
	for (const FLifetimeRecord& R : UGCProbe::Log())
		if (R.Name == "Lost")
			Mine.push_back(R);
	ASSERT_EQ(Mine.size(), 2u);
	EXPECT_EQ(Mine[0].Hook, FString("BeginDestroy"));
	EXPECT_TRUE(Mine[0].bUnreachable);
	EXPECT_TRUE(Mine[0].bBeingDestroyed);
	EXPECT_EQ(Mine[1].Hook, FString("FinishDestroy"));
	EXPECT_EQ(StaticFindObjectFast(nullptr, Outer, "Lost"), nullptr);
}

TEST_F(FObjectTest, ReflectedReferencesKeepObjectsAlive)
{
	struct FCase
	{
		const char* Name;
		// Makes the one connection under test; nothing else in the loop refers to the target.
		std::function<void(UGCProbe*, UObject*)> Link;
		// Whether that connection alone must carry the target through a collection.
		bool bKept;
	};
	const FCase Cases[] = {
	    {"object member", [](UGCProbe* H, UObject* T) { H->Ref = T; }, true},
	    {"struct member", [](UGCProbe* H, UObject* T) { H->Inner.Ref = T; }, true},
	    {"array element", [](UGCProbe* H, UObject* T) { H->Array.Add(T); }, true},
	    {"map value", [](UGCProbe* H, UObject* T) { H->Map.Add("K", T); }, true},
	    {"map key", [](UGCProbe* H, UObject* T) { H->KeyMap.Add(T, 1); }, true},
	    {"native reference", [](UGCProbe* H, UObject* T) { H->NativeRef = T; }, true},
	    {"weak pointer", [](UGCProbe* H, UObject* T) { H->Weak = T; }, false},
	    {"nothing", [](UGCProbe*, UObject*) {}, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		UGCProbe* Holder = NewRooted<UGCProbe>();
		UGCProbe* Target = NewObject<UGCProbe>(GetTransientPackage());
		FWeakObjectPtr Weak(Target);
		Case.Link(Holder, Target);
		CollectGarbage();
		EXPECT_EQ(!Collected(Weak), Case.bKept);
	}
}

TEST_F(FObjectTest, InnerKeepsOuterAliveButNotTheReverse)
{
	UGCProbe* OuterObject = NewObject<UGCProbe>(GetTransientPackage());
	UGCProbe* Inner = NewObject<UGCProbe>(OuterObject);
	FWeakObjectPtr WeakOuter(OuterObject), WeakInner(Inner);
	Inner->AddToRoot();
	CollectGarbage();
	EXPECT_FALSE(Collected(WeakOuter));
	// The root moves from the inner object to the outer one, so the inner object now has nothing
	// that leads to it.
	Inner->RemoveFromRoot();
	OuterObject->AddToRoot();
	CollectGarbage();
	EXPECT_TRUE(Collected(WeakInner));
	EXPECT_FALSE(Collected(WeakOuter));
	OuterObject->RemoveFromRoot();
	CollectGarbage();
	EXPECT_TRUE(Collected(WeakOuter));
}

TEST_F(FObjectTest, ReferencesToGarbageAreClearedAndItIsCollected)
{
	UGCProbe* Holder = NewRooted<UGCProbe>();
	UGCProbe* Doomed = NewObject<UGCProbe>(GetTransientPackage());
	Holder->Ref = Doomed;
	// Holder is in its own array to show that just the garbage element is nulled, while its
	// neighbour keeps its value and index.
	Holder->Array = {Doomed, Holder};
	Holder->Inner.Ref = Doomed;
	Holder->Map.Add("D", Doomed);
	FWeakObjectPtr Weak(Doomed);
	// From here the four references from a rooted holder no longer protect the object. The
	// collection clears them instead.
	Doomed->MarkAsGarbage();
	EXPECT_FALSE(IsValid(Doomed));
	EXPECT_FALSE(Weak.IsValid()) << "garbage reads as null through weak pointers";
	CollectGarbage();
	EXPECT_TRUE(Collected(Weak));
	EXPECT_EQ(Holder->Ref, nullptr);
	EXPECT_EQ(Holder->Array, TArray<UObject*>({nullptr, Holder}));
	EXPECT_EQ(Holder->Inner.Ref, nullptr);
	EXPECT_EQ(Holder->Map.FindRef("D"), nullptr);
}

TEST_F(FObjectTest, RootProvidersAndAsyncObjectsAreRoots)
{
	UGCProbe* Provided = NewObject<UGCProbe>(GetTransientPackage());
	FWeakObjectPtr Weak(Provided);
	const int32 Handle = AddGCRootProvider([&](FReferenceCollector& C) { C.AddStableReference(Provided); });
	CollectGarbage();
	EXPECT_FALSE(Collected(Weak));
	RemoveGCRootProvider(Handle);

	// The async flag takes over from the provider just removed, so survival of the next collection
	// is due to the flag alone.
	Provided->SetInternalFlags(EInternalObjectFlags::Async);
	CollectGarbage();
	EXPECT_FALSE(Collected(Weak));
	// The return value tells whether this call cleared the flag: true the first time, false once
	// it is already clear.
	EXPECT_TRUE(Provided->AtomicallyClearInternalFlags(EInternalObjectFlags::Async));
	EXPECT_FALSE(Provided->AtomicallyClearInternalFlags(EInternalObjectFlags::Async));
	CollectGarbage();
	EXPECT_TRUE(Collected(Weak));
}

TEST_F(FObjectTest, TestHooksForLifetimeStates)
{
	UGCProbe* Probe = NewObject<UGCProbe>(MakeOuter());
	Probe->SetInternalFlags(EInternalObjectFlags::Unreachable);
	EXPECT_TRUE(Probe->IsUnreachable());
	EXPECT_TRUE(Probe->ConditionalBeginDestroy());
	// The second call is refused, and the log checked below still has one record, so BeginDestroy
	// did not run twice.
	EXPECT_FALSE(Probe->ConditionalBeginDestroy());
	EXPECT_TRUE(Probe->IsBeingDestroyed());
	ASSERT_EQ(UGCProbe::Log().size(), 1u);
	EXPECT_TRUE(UGCProbe::Log()[0].bBeingDestroyed);
	EXPECT_FALSE(IsGarbageCollecting());
	SetGarbageCollectingForTests(true);
	EXPECT_TRUE(IsGarbageCollecting());
	SetGarbageCollectingForTests(false);
	EXPECT_FALSE(IsGarbageCollecting());
	Probe->ClearInternalFlags(EInternalObjectFlags::Unreachable);
}

TEST_F(FObjectTest, ScriptMembersAndScriptClassesAreCollected)
{
	UClass* Class = nullptr;
	{
		FScriptClassBuilder B("/Game/Test/BP_Temp.BP_Temp_C", UGCProbe::StaticClass());
		B.AddProperty<UObject*>("Extra");
		B.AddProperty<TArray<FString>>("Strings");
		Class = B.Build();
	}
	UGCProbe* Holder = NewObject<UGCProbe>(GetTransientPackage(), Class);
	Holder->AddToRoot();
	UGCProbe* Target = NewObject<UGCProbe>(GetTransientPackage());
	FWeakObjectPtr Weak(Target);
	// "Extra" has no C++ member, so it can only be reached through its property.
	Class->FindPropertyByName("Extra")->SetValue_InContainer<UObject*>(Holder, Target);
	// A string with its own heap memory gives the holder's destruction something to release inside
	// a script member.
	Class->FindPropertyByName("Strings")->GetValuePtr_InContainer<TArray<FString>>(Holder)->Add(
	    "long enough to allocate on the heap");
	CollectGarbage();
	EXPECT_FALSE(Collected(Weak)) << "script members hold references";

	FWeakObjectPtr WeakClass(Class), WeakHolder(Holder);
	Class->RemoveFromRoot();
	CollectGarbage();
	EXPECT_FALSE(Collected(WeakClass)) << "an instance keeps its class";
	// The holder was the last link to both its class and the target, so one collection takes all
	// three.
	Holder->RemoveFromRoot();
	CollectGarbage();
	EXPECT_TRUE(Collected(WeakHolder));
	EXPECT_TRUE(Collected(WeakClass));
	EXPECT_TRUE(Collected(Weak));
}

TEST_F(FObjectTest, BackgroundReadersHoldOffCollection)
{
	UGCProbe* Probe = NewObject<UGCProbe>(GetTransientPackage());
	FWeakObjectPtr Weak(Probe);
	std::atomic<bool> bHolding{false}, bRelease{false};
	std::atomic<int32> Reads{0};
	std::thread Reader(
	    [&]
	    {
		    // Held until the lambda returns, which is after bRelease is set.
		    FGCScopeGuard Guard;
		    // Set only once the guard is held, so the main thread can't start the collector too
		    // early.
		    bHolding = true;
		    while (!bRelease)
		    {
			    if (UObject* O = Weak.Get())
				    Reads += O->GetFName() == FName("None") ? 0 : 1;
			    std::this_thread::yield();
		    }
	    });
	while (!bHolding)
		std::this_thread::yield();
	std::thread Collector([] { CollectGarbage(); });
	// The collection cannot start while the reader holds the guard.
	for (int32 I = 0; I < 1000 && !IsGarbageCollecting(); ++I)
		std::this_thread::yield();
	EXPECT_FALSE(Collected(Weak));
	// Must come before the joins: the reader loops until it sees this, and the collector waits for
	// the reader's guard.
	bRelease = true;
	Reader.join();
	Collector.join();
	EXPECT_TRUE(Collected(Weak));
	EXPECT_GT(Reads.load(), 0);
}
