#include "TestTypes.h"

#include "ObjectAllocator.h"

#include "Testing/TestScale.h"
#include "UObject/ObjectIterator.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <thread>

using UE::Object::Private::FObjectPool;

// Over-aligned members, as math-heavy classes have them.
class UAlignedProbe : public UObject
{
	DECLARE_CLASS(UAlignedProbe, UObject)
	alignas(128) uint8 Block[200] = {};
};
IMPLEMENT_CLASS(UAlignedProbe, ObjectTests)

// Larger than the pool takes.
class UHugeProbe : public UObject
{
	DECLARE_CLASS(UHugeProbe, UObject)
	uint8 Block[FObjectPool::MaxSize + 1] = {};
};
IMPLEMENT_CLASS(UHugeProbe, ObjectTests)

// While bSteal is set, makes a sibling with its own name from inside its constructor, so that its creation is refused
// after its memory was taken.
class UNameThief : public UObject
{
	DECLARE_CLASS(UNameThief, UObject)
	UNameThief()
	{
		if (bSteal && !HasAnyFlags(RF_ClassDefaultObject))
		{
			Robbed = this;
			NewObject<UTestObject>(GetOuter(), GetFName());
		}
	}
	int32 Value = 5;
	// A size of its own, so that no other class's freed objects are reused in its place.
	uint8 Padding[1337] = {};
	static inline bool bSteal = false;
	static inline void* Robbed = nullptr;
};
IMPLEMENT_CLASS(UNameThief, ObjectTests)

namespace
{
bool IsAligned(const void* Memory, size_t Alignment)
{
	return uintptr_t(Memory) % Alignment == 0;
}
} // namespace

TEST(ObjectPool, ObjectsOfOneSizeLieTogetherInCreationOrderAndFreedOnesAreReusedBySizeFirst)
{
	struct FCase
	{
		size_t Size;
		size_t Alignment;
		int32 Count;
		size_t OtherSize;
	};
	// A small object, an odd mid-sized one, one the size of a state-machine instance, one at the limit.
	const FCase Cases[] = {
	    {24, 8, 300, 100}, {1000, 16, 200, 2000}, {25000, 16, 40, 30000}, {FObjectPool::MaxSize, 64, 6, 4096}};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Size);
		FObjectPool Pool;
		const size_t Stride = FObjectPool::StrideFor(Case.Size, Case.Alignment);
		EXPECT_GE(Stride, Case.Size);
		std::vector<uint8*> Made;
		for (int32 I = 0; I < Case.Count; ++I)
		{
			uint8* Memory = static_cast<uint8*>(Pool.Allocate(Case.Size, Case.Alignment));
			ASSERT_TRUE(Memory);
			EXPECT_TRUE(IsAligned(Memory, Case.Alignment));
			EXPECT_TRUE(Pool.Owns(Memory));
			std::memset(Memory, 0xAB, Case.Size);
			Made.push_back(Memory);
		}
		int32 Adjacent = 0;
		for (size_t I = 1; I < Made.size(); ++I)
		{
			ASSERT_GE(Made[I] - Made[I - 1], ptrdiff_t(Stride)) << "in creation order, without overlap";
			Adjacent += Made[I] - Made[I - 1] == ptrdiff_t(Stride);
		}
		// New stretches of pages start only as the size class grows.
		EXPECT_GE(Adjacent, Case.Count - 1 - 8);

		// Every other object, from the second on, so that each run of pages keeps objects.
		std::set<uint8*> Freed;
		for (size_t I = 1; I < Made.size(); I += 2)
		{
			EXPECT_TRUE(Pool.Free(Made[I]));
			Freed.insert(Made[I]);
		}
		// Another size never gets memory of runs that still hold objects of this size.
		void* Other = Pool.Allocate(Case.OtherSize, Case.Alignment);
		ASSERT_TRUE(Other);
		EXPECT_EQ(Freed.count(static_cast<uint8*>(Other)), 0u);
		std::set<uint8*> Reused;
		for (size_t I = 0; I < Freed.size(); ++I)
			Reused.insert(static_cast<uint8*>(Pool.Allocate(Case.Size, Case.Alignment)));
		EXPECT_EQ(Reused, Freed);
		const uint8* Fresh = static_cast<uint8*>(Pool.Allocate(Case.Size, Case.Alignment));
		EXPECT_EQ(std::find(Made.begin(), Made.end(), Fresh), Made.end()) << "no memory handed out twice";
		// The kept objects were not touched by the frees and reuses around them.
		for (size_t I = 0; I < Made.size(); I += 2)
			EXPECT_TRUE(std::all_of(Made[I], Made[I] + Case.Size, [](uint8 B) { return B == 0xAB; }));
	}
}

TEST(ObjectPool, PagesOfRunsWhoseObjectsAreAllFreedServeOtherSizes)
{
	FObjectPool Pool;
	constexpr size_t Big = 25000;
	constexpr size_t Small = 3000;
	// Enough objects for several runs of pages and several chunks.
	std::vector<uint8*> First;
	for (int32 I = 0; I < 400; ++I)
	{
		First.push_back(static_cast<uint8*>(Pool.Allocate(Big, 16)));
		ASSERT_TRUE(First.back());
	}
	std::set<uintptr_t> ChunksUsed;
	for (const uint8* Memory : First)
		ChunksUsed.insert(uintptr_t(Memory) / FObjectPool::ChunkSize);
	// One object stays: its run keeps its pages for its size.
	uint8* Kept = First[100];
	std::memset(Kept, 0x5A, Big);
	for (uint8* Memory : First)
		EXPECT_TRUE(Memory == Kept || Pool.Free(Memory));

	// About 6 MB of another size, less than the runs given back: no new chunk is needed for it.
	for (int32 I = 0; I < 2000; ++I)
	{
		uint8* Memory = static_cast<uint8*>(Pool.Allocate(Small, 16));
		ASSERT_TRUE(Memory);
		EXPECT_EQ(ChunksUsed.count(uintptr_t(Memory) / FObjectPool::ChunkSize), 1u) << "object " << I;
		EXPECT_TRUE(Memory + Small <= Kept || Memory >= Kept + Big) << "object " << I << " overlaps the kept one";
		std::memset(Memory, 0xC3, Small);
	}
	EXPECT_TRUE(std::all_of(Kept, Kept + Big, [](uint8 B) { return B == 0x5A; }));
	EXPECT_TRUE(Pool.Free(Kept));
}

TEST(ObjectPool, AlignmentIsHonouredAndWhatThePoolDoesNotTakeIsRefused)
{
	FObjectPool Pool;
	for (const size_t Alignment : {32, 64, 128, 256, 4096})
		for (const size_t Size : {8, 40, 100, 3000, 70000})
		{
			SCOPED_TRACE(testing::Message() << Size << " bytes aligned to " << Alignment);
			for (int32 I = 0; I < 3; ++I)
			{
				void* Memory = Pool.Allocate(Size, Alignment);
				ASSERT_TRUE(Memory);
				EXPECT_TRUE(IsAligned(Memory, Alignment));
			}
		}
	EXPECT_EQ(Pool.Allocate(64, 8192), nullptr) << "aligned beyond a page";
	EXPECT_EQ(Pool.Allocate(FObjectPool::MaxSize + 1, 16), nullptr) << "larger than the pool takes";
	int32 OnTheStack = 0;
	int32* OnTheHeap = new int32(0);
	EXPECT_FALSE(Pool.Owns(&OnTheStack));
	EXPECT_FALSE(Pool.Free(&OnTheStack));
	EXPECT_FALSE(Pool.Free(OnTheHeap));
	delete OnTheHeap;
}

TEST(ObjectPool, ManyThreadsAllocatingAndFreedAtOnceNeverShareMemory)
{
	FObjectPool Pool;
	constexpr int32 Threads = 8;
	const int32 Rounds = RoundsForBuild(4000, 600);
	const size_t Sizes[] = {16, 48, 200, 1000, 25000};
	std::vector<std::thread> Workers;
	std::vector<int32> Damaged(Threads, 0);
	for (int32 T = 0; T < Threads; ++T)
		Workers.emplace_back(
		    [&, T]
		    {
			    std::mt19937 Random(uint32(T + 1));
			    // Each block filled with its own byte: memory handed out twice shows as a damaged block.
			    struct FBlock
			    {
				    uint8* Memory;
				    size_t Size;
				    uint8 Fill;
			    };
			    std::vector<FBlock> Live;
			    auto Release = [&](size_t At)
			    {
				    const FBlock Block = Live[At];
				    Damaged[T] +=
				        !std::all_of(Block.Memory, Block.Memory + Block.Size, [&](uint8 B) { return B == Block.Fill; });
				    Damaged[T] += !Pool.Free(Block.Memory);
				    Live[At] = Live.back();
				    Live.pop_back();
			    };
			    for (int32 I = 0; I < Rounds; ++I)
			    {
				    if (!Live.empty() && (Live.size() > 64 || Random() % 3 == 0))
					    Release(Random() % Live.size());
				    const size_t Size = Sizes[Random() % std::size(Sizes)];
				    uint8* Memory = static_cast<uint8*>(Pool.Allocate(Size, 16));
				    if (!Memory)
				    {
					    ++Damaged[T];
					    continue;
				    }
				    const uint8 Fill = uint8(T * 31 + I);
				    std::memset(Memory, Fill, Size);
				    Live.push_back({Memory, Size, Fill});
			    }
			    while (!Live.empty())
				    Release(Live.size() - 1);
		    });
	for (std::thread& W : Workers)
		W.join();
	for (int32 T = 0; T < Threads; ++T)
		EXPECT_EQ(Damaged[T], 0) << "thread " << T;
}

TEST_F(FObjectTest, CollectedAndRefusedObjectsGiveTheirMemoryBackForTheNextObjects)
{
	UObject* Outer = MakeOuter();
	CollectGarbage();
	std::set<UObject*> First;
	for (int32 I = 0; I < 32; ++I)
		First.insert(NewObject<UGCProbe>(Outer));
	CollectGarbage();
	std::set<UObject*> Second;
	for (int32 I = 0; I < 32; ++I)
		Second.insert(NewObject<UGCProbe>(Outer));

	// Refused after its memory was taken: a sibling of its name appears while it is being constructed.
	{
		FExpectRefusedCreation Expect;
		UNameThief::bSteal = true;
		EXPECT_EQ(NewObject<UNameThief>(Outer, "Stolen"), nullptr);
		UNameThief::bSteal = false;
	}
	EXPECT_TRUE(StaticFindObjectFast(UTestObject::StaticClass(), Outer, "Stolen"));
	UNameThief* After = NewObject<UNameThief>(Outer);
	ASSERT_TRUE(After);
	EXPECT_EQ(After->Value, 5);
	// Under the sanitisers objects come from the general heap, which reuses memory as it likes.
	if (UE::Object::Private::IsObjectPoolEnabled())
	{
		EXPECT_EQ(Second, First);
		EXPECT_EQ(static_cast<void*>(After), UNameThief::Robbed) << "the refused object's memory is the next one's";
	}
}

TEST_F(FObjectTest, OverAlignedLargeAndWorkerThreadObjectsLiveAndAreCollected)
{
	UObject* Outer = MakeOuter();
	UAlignedProbe* Aligned = NewObject<UAlignedProbe>(Outer);
	UHugeProbe* Huge = NewObject<UHugeProbe>(Outer);
	ASSERT_TRUE(Aligned && Huge);
	EXPECT_TRUE(IsAligned(Aligned->Block, 128));
	std::memset(Huge->Block, 1, sizeof(Huge->Block));
	TWeakObjectPtr<UAlignedProbe> WeakAligned(Aligned);
	TWeakObjectPtr<UHugeProbe> WeakHuge(Huge);

	constexpr int32 Threads = 4;
	const int32 PerThread = RoundsForBuild(200, 40);
	std::vector<std::vector<UTestObject*>> Made(Threads);
	std::vector<std::thread> Workers;
	for (int32 T = 0; T < Threads; ++T)
		Workers.emplace_back(
		    [&, T]
		    {
			    for (int32 I = 0; I < PerThread; ++I)
			    {
				    UTestObject* Object = NewObject<UTestObject>(Outer);
				    Object->IntValue = T * PerThread + I;
				    Made[T].push_back(Object);
				    if (I % 4 == 0)
					    NewObject<UAlignedProbe>(Outer);
			    }
		    });
	for (std::thread& W : Workers)
		W.join();
	std::set<int32> Values;
	for (const std::vector<UTestObject*>& List : Made)
		for (UTestObject* Object : List)
			Values.insert(Object->IntValue);
	EXPECT_EQ(int32(Values.size()), Threads * PerThread);
	ForEachObjectWithOuter(Outer, [](UObject* O) { O->AtomicallyClearInternalFlags(EInternalObjectFlags::Async); });
	CollectGarbage();
	EXPECT_FALSE(WeakAligned.IsValid());
	EXPECT_FALSE(WeakHuge.IsValid());
	UAlignedProbe* Again = NewObject<UAlignedProbe>(Outer);
	EXPECT_TRUE(IsAligned(Again->Block, 128));
}
