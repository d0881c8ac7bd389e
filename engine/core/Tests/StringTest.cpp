/*
 * Covers the string, name and container types together, because they lean on each other: maps and
 * sets need equality and hash to agree, and for FString and FName both ignore ASCII case. For that
 * reason the tests compare through EXPECT_STREQ or a case-sensitive Equals wherever the exact
 * spelling matters. One test creates names from many threads to check that they all end up with
 * the same identity.
 */
#include "Core/Array.h"
#include "Core/Map.h"
#include "Core/Name.h"
#include "Core/Set.h"
#include "Core/String.h"

#include <gtest/gtest.h>

#include <thread>

TEST(StringTest, EqualityAndHashIgnoreAsciiCase)
{
	EXPECT_EQ(FString("SlotA"), FString("slota"));
	// Strings that compare equal must hash alike, or a map lookup with another letter case would
	// miss.
	EXPECT_EQ(GetTypeHash(FString("SlotA")), GetTypeHash(FString("SLOTA")));
	EXPECT_FALSE(FString("SlotA").Equals("slota", ESearchCase::CaseSensitive));
	EXPECT_EQ(FString(), FString(""));
	EXPECT_FALSE(FString("caf\xc3\xa9") == FString("CAF\xc3\x89")); // only ASCII folds
}

TEST(StringTest, EditingOperations)
{
	struct FCase
	{
		const char* Input;
		// Takes its string by value, so the in-place edits work on a copy and return it.
		std::function<FString(FString)> Op;
		const char* Expected;
	};
	// Searches ignore case unless told otherwise, so "save" finds both "Save" and "SAVE". The Mid
	// row joins "cde", "a", "ef" and "ab".
	const FCase Cases[] = {
		{"Door_Open_Door", [](FString S) { S.ReplaceInline("door", "Gate"); return S; }, "Gate_Open_Gate"},
		{"a_b_c", [](FString S) { return S.Replace("_", " ", ESearchCase::CaseSensitive); }, "a b c"},
		{"xSaveySAVEz", [](FString S) { S.RemoveFirstOccurrence("save"); return S; }, "xySAVEz"},
		{"xSaveySAVEz", [](FString S) { S.RemoveLastOccurrence("save"); return S; }, "xSaveyz"},
		{"User/Slot/1", [](FString S) { FString L, R; S.Split("/", &L, &R); return L + "|" + R; }, "User|Slot/1"},
		{"  pad \t", [](FString S) { return S.TrimStartAndEnd(); }, "pad"},
		{"abcdef", [](FString S) { return S.Mid(2, 3) + S.Left(1) + S.Right(2) + S.LeftChop(4); }, "cdeaefab"},
		{"Saved", [](FString S) { return S / "SaveGames" / "/x.sav"; }, "Saved/SaveGames/x.sav"},
	};
	for (const FCase& C : Cases)
		EXPECT_STREQ(*C.Op(C.Input), C.Expected) << C.Input;
}

TEST(StringTest, SplitOnDotsAndPrintf)
{
	TArray<FString> Parts;
	// The empty piece between the two dots is dropped, so the count is 3 and not 4.
	EXPECT_EQ(FString("A.B..C").ParseIntoArray(Parts, "."), 3);
	EXPECT_EQ(Parts, (TArray<FString>{"A", "B", "C"}));
	// 1.005f is stored slightly below 1.005, so two decimals give 1.00.
	EXPECT_STREQ(*FString::Printf("%s_%d_%02x_%.2f_%u_%i", "x", -3, 10, 1.005f, 7u, 9), "x_-3_0a_1.00_7_9");
	EXPECT_STREQ(*FString::FromInt(-42), "-42");
	// Long output takes the slow path.
	EXPECT_EQ(FString::Printf("%600s", "x").Len(), 600);
}

TEST(StringTest, IsNumeric)
{
	const std::pair<const char*, bool> Cases[] = {{"12", true}, {"-3", true}, {"+4.5", true}, {".5", true},
		{"5.", true}, {"", false}, {"-", false}, {".", false}, {"1.2.3", false}, {"1e5", false}, {" 1", false}};
	for (auto [Text, bExpected] : Cases)
		EXPECT_EQ(FString(Text).IsNumeric(), bExpected) << Text;
	// Conversion is looser than IsNumeric: it skips leading blanks, stops at the first character
	// that does not fit and gives 0 without digits.
	EXPECT_EQ(FCString::Atoi("  42abc"), 42);
	EXPECT_DOUBLE_EQ(FCString::Atod("2.5x"), 2.5);
	EXPECT_EQ(FCString::Atoi("abc"), 0);
}

TEST(StringTest, Utf16RoundTrip)
{
	const FString Text("A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"); // A, e-acute, euro, emoji
	const std::u16string Wide = Text.ToUtf16();
	// Counts UTF-16 units: one each for the first three characters and a surrogate pair for the
	// emoji.
	EXPECT_EQ(Wide.size(), 5u);
	EXPECT_TRUE(FString::FromUtf16(Wide).Equals(Text, ESearchCase::CaseSensitive));
	EXPECT_FALSE(Text.IsPureAnsi());
}

TEST(NameTest, CaseBlindButCasePreserving)
{
	const FName A("Door_2"), B("door_2");
	EXPECT_EQ(A, B);
	EXPECT_EQ(GetTypeHash(A), GetTypeHash(B));
	EXPECT_STREQ(*A.ToString(), "Door_2");
	EXPECT_STREQ(*B.ToString(), "door_2");
	EXPECT_TRUE(FName().IsNone());
	EXPECT_TRUE(FName("").IsNone());
	EXPECT_TRUE(FName("None").IsNone());
	EXPECT_STREQ(*FName().ToString(), "None");
	EXPECT_FALSE(FName("Door_2") == FName("Door_3"));
}

TEST(NameTest, NumberSuffixKeepsTheText)
{
	// The stored number is the suffix plus one, which leaves 0 to mean "no suffix": "Door_2" gives
	// 3 and "Door_0" gives 1. A suffix with a leading zero, with nothing before the underscore, or
	// too large to add one within int32 stays part of the text.
	const std::pair<const char*, uint32> Cases[] = {{"Door_2", 3}, {"Door_0", 1}, {"Door_02", 0}, {"Door_", 0},
		{"_5", 0}, {"Door2", 0}, {"A_B_7", 8}, {"Door_2147483647", 0}, {"None_1", 2}};
	for (auto [Text, Number] : Cases)
	{
		const FName N(Text);
		EXPECT_STREQ(*N.ToString(), Text);
		EXPECT_EQ(N.GetNumber(), Number) << Text;
		EXPECT_EQ(N, FName(FString(Text).ToLower())) << Text;
		EXPECT_FALSE(N.IsNone()) << Text;
	}
	EXPECT_FALSE(FName("Door_2") == FName("Door_3"));
	EXPECT_FALSE(FName("Door_2") == FName("Door_02"));
	EXPECT_FALSE(FName("Door_2") == FName("Door"));
	// Names that differ only in their number share one comparison index, so that index alone does
	// not prove two names equal.
	EXPECT_EQ(FName("Door_7").GetComparisonIndex(), FName("Door_8").GetComparisonIndex());
	// Numbers sort by value; as plain text "Door_10" would come first.
	EXPECT_TRUE(FName("Door_2") < FName("Door_10"));
}

TEST(NameTest, ConcurrentCreationAgrees)
{
	// Enough distinct texts (no number suffix) that the table grows while other threads look names up; each
	// thread makes them in its own order and letter case.
	constexpr int Threads = 8, Names = 3000;
	std::vector<std::thread> Workers;
	// Sized before the threads start, so each thread writes only its own block of slots and needs
	// no lock.
	std::vector<FName> Results(Threads * Names);
	for (int T = 0; T < Threads; ++T)
		Workers.emplace_back([&, T] {
			for (int I = 0; I < Names; ++I)
			{
				// Odd threads count downwards, so they meet the others from the far end.
				const int N = (T % 2) ? Names - 1 - I : I;
				Results[T * Names + N] = FName(FString::Printf(T % 3 ? "Thread%dName" : "THREAD%dNAME", N));
			}
		});
	for (std::thread& T : Workers)
		T.join();
	for (int T = 0; T < Threads; ++T)
		for (int I = 0; I < Names; ++I)
		{
			// Thread 0 is the reference: every thread must get an equal name, yet read back its
			// own spelling.
			ASSERT_EQ(Results[T * Names + I], Results[I]);
			ASSERT_STREQ(*Results[T * Names + I].ToString(),
			             *FString::Printf(T % 3 ? "Thread%dName" : "THREAD%dNAME", I));
		}
	EXPECT_FALSE(Results[0] == Results[1]);
}

TEST(ArrayTest, EngineOperations)
{
	TArray<int32> A = {3, 1, 3, 2};
	// Returns the index of the element already there, or of the newly added one, as in the next
	// line.
	EXPECT_EQ(A.AddUnique(3), 0);
	EXPECT_EQ(A.AddUnique(4), 4);
	// Removes every match and keeps the order of the rest; the result is the number removed.
	EXPECT_EQ(A.Remove(3), 2);
	EXPECT_EQ(A, (TArray<int32>{1, 2, 4}));
	A.Insert(9, 1);
	EXPECT_EQ(A.Find(9), 1);
	// The last element fills the gap, so {1, 9, 2, 4} becomes {4, 9, 2} and order is lost.
	A.RemoveAtSwap(0);
	EXPECT_EQ(A, (TArray<int32>{4, 9, 2}));
	const int32 Capacity = A.Max();
	A.Reset();
	EXPECT_EQ(A.Max(), Capacity);
	EXPECT_FALSE(A.IsValidIndex(0));
	EXPECT_DEATH(A[0] = 1, "IsValidIndex");
}

TEST(MapTest, InsertionOrderWithSlotReuse)
{
	TMap<FString, int32> M;
	M.Add("b", 1);
	M.Add("a", 2);
	M.Add("c", 3);
	M.Add("B", 10); // replaces, keeps its place
	EXPECT_EQ(M.Num(), 3);
	EXPECT_EQ(M.FindRef("b"), 10);
	M.Remove("a");
	M.Add("d", 4); // takes the freed slot
	TArray<FString> Keys;
	M.GetKeys(Keys);
	EXPECT_EQ(Keys, (TArray<FString>{"b", "d", "c"}));
	EXPECT_EQ(M.Find("zzz"), nullptr);
	// A key that is new gets a zeroed value.
	EXPECT_EQ(M.FindOrAdd("e"), 0);
	for (auto& Pair : M)
		Pair.Value += 1;
	EXPECT_EQ(M.FindChecked("c"), 4);
}

TEST(MapTest, ManyKeysSurviveRehashAndRemoval)
{
	TMap<int32, int32> M;
	for (int32 I = 0; I < 5000; ++I)
		M.Add(I, I * 2);
	for (int32 I = 0; I < 5000; I += 2)
		M.Remove(I);
	EXPECT_EQ(M.Num(), 2500);
	// Removed even keys must be gone and the odd ones still be found across the gaps.
	for (int32 I = 0; I < 5000; ++I)
		EXPECT_EQ(M.Contains(I), I % 2 == 1);
	TSet<FName> S = {FName("X"), FName("y"), FName("x")};
	EXPECT_EQ(S.Num(), 2);
	EXPECT_TRUE(S.Contains(FName("Y")));
}
