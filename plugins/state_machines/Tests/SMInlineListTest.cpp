// The short node lists kept inside a node: the same entries, order and lone entry as a plain array under any
// sequence of changes, across the move to the heap and back.
#include "SMInlineList.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
template <int32 N>
void ExpectSameAs(const TSMInlineList<int*, N>& List, const TArray<int*>& Model, const char* Step)
{
	ASSERT_EQ(List.Num(), Model.Num()) << Step;
	EXPECT_TRUE(List == Model) << Step;
	EXPECT_EQ(List.IsEmpty(), Model.IsEmpty()) << Step;
	EXPECT_EQ(List.ToArray(), Model) << Step;
	// The lone entry is what the update acts on: it must never name an entry that is gone or one of several.
	EXPECT_EQ(List.GetSingle(), Model.Num() == 1 ? Model[0] : nullptr) << Step;
	for (int32 I = 0; I < Model.Num(); ++I)
		EXPECT_EQ(List[I], Model[I]) << Step;
}

template <int32 N>
void RunRandomChanges(uint32 Seed)
{
	int Values[8] = {};
	std::mt19937 Random(Seed);
	TSMInlineList<int*, N> List;
	TArray<int*> Model;
	for (int32 Step = 0; Step < 400; ++Step)
	{
		int* Value = &Values[Random() % 8];
		switch (Random() % 10)
		{
		case 0:
			List.Reset();
			Model.Reset();
			ExpectSameAs(List, Model, "reset");
			break;
		case 1:
		{
			// Copies are independent of their source; a move there and back keeps the entries.
			TSMInlineList<int*, N> Copy = List;
			Copy.Add(Value);
			ExpectSameAs(List, Model, "copied");
			TSMInlineList<int*, N> Moved = std::move(List);
			List = Copy;
			List = std::move(Moved);
			ExpectSameAs(List, Model, "moved back");
			break;
		}
		case 2:
			std::stable_sort(List.begin(), List.end());
			std::stable_sort(Model.begin(), Model.end());
			ExpectSameAs(List, Model, "sorted");
			break;
		case 3:
		case 4:
		case 5:
		{
			const int32 Removed = List.Remove(Value);
			EXPECT_EQ(Removed, Model.Remove(Value));
			ExpectSameAs(List, Model, "removed");
			EXPECT_FALSE(List.Contains(Value));
			break;
		}
		default:
			if (Model.Num() < 6)
			{
				List.Add(Value);
				Model.Add(Value);
				ExpectSameAs(List, Model, "added");
				EXPECT_TRUE(List.Contains(Value));
			}
		}
		if (::testing::Test::HasFailure())
		{
			ADD_FAILURE() << "seed " << Seed << ", step " << Step;
			return;
		}
	}
}
} // namespace

TEST(SMInlineList, AnySequenceOfChangesKeepsTheEntriesOrderAndLoneEntryOfAPlainArray)
{
	for (uint32 Seed = 1; Seed <= 20; ++Seed)
	{
		RunRandomChanges<1>(Seed);
		RunRandomChanges<2>(Seed);
		RunRandomChanges<3>(Seed);
	}
}

TEST(SMInlineList, AssignedAndEmptiedListsStartOverInline)
{
	int A = 0, B = 0, C = 0;
	TSMInlineList<int*, 1> List{&A, &B, &C};
	ExpectSameAs(List, TArray<int*>({&A, &B, &C}), "assigned");
	List = {&B};
	ExpectSameAs(List, TArray<int*>({&B}), "assigned one");
	List.Add(&A);
	List.Empty();
	ExpectSameAs(List, TArray<int*>(), "emptied");
	List.Add(&C);
	ExpectSameAs(List, TArray<int*>({&C}), "added after emptying");
}
