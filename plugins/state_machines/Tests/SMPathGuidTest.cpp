/*
 * Pins how a node's path guid is made: node guids from the root down are joined with slashes, a
 * shared count map adds a suffix to repeated paths, and the MD5 of that text becomes the guid. The
 * first test uses bare nodes and fixed digests. The other two build classes, compare instances of
 * one class, follow a path into a reference, and check that a cache entry on the class default
 * object, put there before an instance is initialised, replaces the computed guid.
 */
#include "SMPathGuid.h"
#include "SMState.h"
#include "SMTestFixture.h"

namespace
{
FSMNode_Base NodeWithGuid(const char* Text)
{
	FSMNode_Base Node;
	FGuid::Parse(Text, Node.Guid);
	return Node;
}
} // namespace

TEST(SMPathGuid, HashesAreTheMd5OfThePathString)
{
	const FSMNode_Base Root = NodeWithGuid("0123456789ABCDEF0123456789ABCDEF");
	const FSMNode_Base Child = NodeWithGuid("00000000000000000000000000000001");
	FSMPathCounts Counts;
	const FString First = FSMPathGuid::BuildGuidPathString({&Root, &Child}, &Counts);
	EXPECT_EQ(First, FString("0123456789ABCDEF0123456789ABCDEF/00000000000000000000000000000001"));
	EXPECT_EQ(FSMPathGuid::PathGuidFromString(First), FGuid(0x5295f055, 0x3ad6f112, 0x9e90e5a2, 0xf61b66b1));
	// The same map is passed again, so this path now has a count of one and gets "_1"; the third
	// build below gets "_2".
	const FString Second = FSMPathGuid::BuildGuidPathString({&Root, &Child}, &Counts);
	EXPECT_EQ(Second, First + "_1");
	EXPECT_EQ(FSMPathGuid::PathGuidFromString(Second), FGuid(0x2a6c1258, 0xb44a18c7, 0x385b7c16, 0x0299c441));
	EXPECT_EQ(FSMPathGuid::BuildGuidPathString({&Root, &Child}, &Counts), First + "_2");
	// Without a count map there is no suffix, so the digest is that of the 32 hex digits alone.
	EXPECT_EQ(FSMPathGuid::PathGuidFromString(FSMPathGuid::BuildGuidPathString({&Root}, nullptr)),
	          FGuid(0x5392fad6, 0xbee37307, 0x4dbd3edf, 0xae6506f2));
	EXPECT_EQ(FSMPathGuid::BuildGuidPathString({}, &Counts), FString());
	// RFC 1321 vector: "abc".
	EXPECT_EQ(FSMPathGuid::PathGuidFromString("abc"), FGuid(0x90015098, 0x3cd24fb0, 0xd6963f7d, 0x28e17f72));
}

class FSMPathGuidTree : public FSMTest
{
};

TEST_F(FSMPathGuidTree, SameTreeGivesSameGuidsAndReferencesAreDisjoint)
{
	FSMGraphBuilder Inner(Unique("Inner"));
	Inner.State("X");
	UClass* InnerClass = Inner.Build();

	FSMGraphBuilder Outer(Unique("Outer"));
	const auto A = Outer.State("A");
	const auto R1 = Outer.Reference("R1", InnerClass);
	const auto R2 = Outer.Reference("R2", InnerClass);
	Outer.Transition(A, R1, 0, [](USMInstance*) { return false; });
	UClass* OuterClass = Outer.Build();

	USMInstance* First = Make(OuterClass);
	USMInstance* Second = Make(OuterClass);
	ASSERT_TRUE(First->IsInitialized());
	TArray<FSMNode_Base*> NodesA, NodesB;
	First->GetRootStateMachine().GetAllNodes(NodesA, true, false, true);
	Second->GetRootStateMachine().GetAllNodes(NodesB, true, false, true);
	ASSERT_EQ(NodesA.Num(), NodesB.Num());
	TSet<FGuid> Seen;
	TSet<FSMNode_Base*> Visited;
	for (int32 I = 0; I < NodesA.Num(); ++I)
	{
		bool bVisited = false;
		Visited.Add(NodesA[I], &bVisited);
		if (bVisited)
			continue; // a referenced root is listed with its reference and again with its contents
		EXPECT_TRUE(NodesA[I]->PathGuid.IsValid());
		// Comparing by index relies on both instances listing their nodes in the same order.
		EXPECT_EQ(NodesA[I]->PathGuid, NodesB[I]->PathGuid);
		bool bDuplicate = false;
		Seen.Add(NodesA[I]->PathGuid, &bDuplicate);
		EXPECT_FALSE(bDuplicate) << *NodesA[I]->NodeName;
	}
	// The state inside each reference hashes the reference node's guid into its path.
	USMInstance* RefA = Outer.Find<FSMStateMachine>(First, R1)->ReferencedStateMachine;
	USMInstance* RefB = Outer.Find<FSMStateMachine>(First, R2)->ReferencedStateMachine;
	ASSERT_TRUE(RefA && RefB);
	EXPECT_NE(RefA, RefB);
	const FSMState_Base* XA = RefA->GetRootStateMachine().States[0];
	// The null map gives the path without a suffix. It has four parts, because the inner root adds
	// its own guid between R1 and X.
	const FString Path = XA->BuildNodePath(nullptr);
	EXPECT_EQ(Path, Outer.GetGuid(FSMGraphBuilder::Root).ToString() + "/" + Outer.GetGuid(R1).ToString() + "/" +
	                    Inner.GetGuid(FSMGraphBuilder::Root).ToString() + "/" + Inner.GetGuid(1).ToString());
	EXPECT_EQ(First->FindStateByPathGuid(XA->PathGuid), XA);
}

TEST_F(FSMPathGuidTree, CacheIsUsedOnlyWhereItHasAnEntry)
{
	FSMGraphBuilder G(Unique("Cached"));
	const auto A = G.State("A");
	const auto B = G.State("B");
	UClass* Class = G.Build();
	USMInstance* Fresh = Make(Class);
	const FGuid RootPath = Fresh->GetRootStateMachine().PathGuid;
	const FGuid PlainB = G.Find<FSMState>(Fresh, B)->PathGuid;

	// A partial cache: an entry for A (and for the root, which never reads it), none for B.
	const FGuid CachedA(7, 7, 7, 7);
	// The cache is keyed by the root's path guid and sits on the default object, so it has to be
	// filled before the instance below is initialised.
	USMInstance* Defaults = Cast<USMInstance>(Class->GetDefaultObject());
	FSMGuidMap& Map =
	    FSMGraphBuilder::FindByName<TMap<FGuid, FSMGuidMap>>(Defaults, "RootPathGuidCache")->Add(RootPath);
	Map.NodeToPathGuids.Add(G.GetGuid(A), CachedA);
	Map.NodeToPathGuids.Add(G.GetGuid(FSMGraphBuilder::Root), FGuid(8, 8, 8, 8));

	// B carries a stale value into initialisation; without a cache entry it is recomputed.
	USMInstance* I = Make(Class, false);
	G.Find<FSMState>(I, B)->PathGuid = FGuid(9, 9, 9, 9);
	I->Initialize(Context);
	ASSERT_TRUE(I->IsInitialized());
	EXPECT_EQ(I->GetRootStateMachine().PathGuid, RootPath);
	EXPECT_EQ(G.Find<FSMState>(I, A)->PathGuid, CachedA);
	EXPECT_EQ(G.Find<FSMState>(I, B)->PathGuid, PlainB);
	EXPECT_EQ(I->FindStateByPathGuid(CachedA), G.Find<FSMState>(I, A));

	// A recomputed node is always counted, so a repeat of its path takes the next suffix; a cached one is not.
	FSMPathCounts Counts;
	FSMState* StateB = G.Find<FSMState>(I, B);
	const FString PathB = StateB->BuildNodePath(nullptr);
	// Counts starts empty, so this first call yields the plain path and the second one "_1",
	// leaving a count of 2.
	StateB->CalculatePathGuid(Counts, true);
	EXPECT_EQ(StateB->PathGuid, PlainB);
	StateB->CalculatePathGuid(Counts, true);
	EXPECT_EQ(StateB->PathGuid, FSMPathGuid::PathGuidFromString(PathB + "_1"));
	EXPECT_EQ(Counts.FindRef(PathB), 2);
	// A takes its guid from the cache and adds no key, so PathB stays the only one.
	G.Find<FSMState>(I, A)->CalculatePathGuid(Counts, true);
	EXPECT_EQ(Counts.Num(), 1);
}
