/*
 * Checks how texts compare, how texts and guids survive an archive, and how guids are printed,
 * parsed and generated. The archive tests write into a byte vector, rewind and read back;
 * RoundTrip does this in one call and also fails on a read error or leftover bytes. The damaged
 * streams are built by hand on the same archive. The guid generator is process-wide, so the test
 * that replaces it must also remove it.
 */
#include "TestArchive.h"

#include "Core/Guid.h"
#include "Core/Text.h"

#include <gtest/gtest.h>

#include <set>

TEST(TextTest, EqualToCaseIgnoredIsSecondaryStrength)
{
	struct FCase
	{
		const char* A;
		const char* B;
		bool bEqual;
	};
	// Letter case is ignored in every script, but accents count. This is wider than FString's ==,
	// which folds ASCII letters only.
	const FCase Cases[] = {
	    {"Door", "DOOR", true},
	    {"caf\xc3\xa9", "CAF\xc3\x89", true}, // case folds beyond ASCII
	    {"cafe", "caf\xc3\xa9", false},       // an accent is a difference
	    {"r\xc3\xa9sum\xc3\xa9", "resume", false},
	    {"", "", true},
	    {"a", "", false},
	    {"Door 1", "Door 2", false},
	};
	for (const FCase& C : Cases)
	{
		EXPECT_EQ(FText::FromString(C.A).EqualToCaseIgnored(FText::FromString(C.B)), C.bEqual) << C.A << " / " << C.B;
		// The kind of text plays no part.
		EXPECT_EQ(FText::AsLocalizable("Ns", "Key", C.A).EqualToCaseIgnored(FText::AsCultureInvariant(C.B)), C.bEqual);
	}
	EXPECT_FALSE(FText::FromString("Door").EqualTo(FText::FromString("door")));
}

TEST(TextTest, KindsAndCopies)
{
	const FText Localized = FText::AsLocalizable("FMod", "Title", "Global Variables");
	EXPECT_TRUE(Localized.IsLocalizable());
	EXPECT_FALSE(Localized.IsCultureInvariant());
	EXPECT_STREQ(*Localized.GetNamespace(), "FMod");
	EXPECT_STREQ(*Localized.GetKey(), "Title");
	EXPECT_STREQ(*Localized.ToString(), "Global Variables");

	const FText Invariant = FText::AsCultureInvariant("42");
	EXPECT_TRUE(Invariant.IsCultureInvariant());
	EXPECT_FALSE(Invariant.IsLocalizable());

	const FText Copy = Localized;
	EXPECT_TRUE(Copy.IdenticalTo(Localized));
	EXPECT_TRUE(FText().IsEmpty());
	EXPECT_TRUE(FText::GetEmpty().IsEmpty());
	// The name's number suffix must come back in the text.
	EXPECT_STREQ(*FText::FromName(FName("Door_2")).ToString(), "Door_2");
}

TEST(TextTest, ArchiveRoundTripKeepsKindAndIdentity)
{
	const FText Cases[] = {
	    FText::AsLocalizable("Ns", "Key", "Source \xc3\xa9"),
	    FText::AsCultureInvariant("Invariant"),
	    FText::FromString("Plain"),
	    FText(),
	};
	for (const FText& Original : Cases)
	{
		const FText Loaded = RoundTrip(Original);
		EXPECT_STREQ(*Loaded.ToString(), *Original.ToString());
		// Namespace and key are compared apart from the text, since two texts can read the same
		// and still differ in identity.
		EXPECT_STREQ(*Loaded.GetNamespace(), *Original.GetNamespace());
		EXPECT_STREQ(*Loaded.GetKey(), *Original.GetKey());
		EXPECT_EQ(Loaded.IsLocalizable(), Original.IsLocalizable());
		EXPECT_EQ(Loaded.IsCultureInvariant(), Original.IsCultureInvariant());
	}
}

TEST(TextTest, ArchiveRejectsUnknownFlagsAndTruncation)
{
	FTestByteArchive Bad;
	uint8 Flags = 0x80;
	FString Empty;
	// Written field by field, a flags byte and then three strings, to get a flag that the reader
	// does not know.
	Bad << Flags << Empty << Empty << Empty;
	Bad.Rewind();
	// Starts with content, so the check below shows that a failed read clears the target.
	FText Loaded = FText::FromString("old");
	Bad << Loaded;
	EXPECT_TRUE(Bad.IsError());
	EXPECT_TRUE(Loaded.IsEmpty());

	FTestByteArchive Short;
	FText Original = FText::AsLocalizable("Ns", "Key", "Source");
	Short << Original;
	// Cutting the tail makes a read run past the end, where the archive sets its error and fills
	// the target with zeros.
	Short.Bytes.erase(Short.Bytes.end() - 3, Short.Bytes.end());
	Short.Rewind();
	Short << Loaded;
	EXPECT_TRUE(Short.IsError());
	EXPECT_TRUE(Loaded.IsEmpty());
}

TEST(GuidTest, ToStringAndParse)
{
	const FGuid G(0x01234567, 0x89ABCDEF, 0xDEADBEEF, 0x0000000A);
	// Each of the four words prints as eight digits, so 10 becomes "0000000A".
	EXPECT_STREQ(*G.ToString(), "0123456789ABCDEFDEADBEEF0000000A");
	FGuid Parsed;
	ASSERT_TRUE(FGuid::Parse("0123456789abcdefDEADBEEF0000000A", Parsed));
	EXPECT_EQ(Parsed, G);
	ASSERT_TRUE(FGuid::Parse(G.ToString(EGuidFormats::Type::DigitsWithHyphens), Parsed));
	EXPECT_EQ(Parsed, G);

	// In order: empty, 31 digits, 33 digits, a letter that is not hex, a leading blank that still
	// makes 32 characters, and a missing last hyphen.
	const char* Bad[] = {"",
	                     "0123456789ABCDEFDEADBEEF0000000",
	                     "0123456789ABCDEFDEADBEEF0000000AB",
	                     "0123456789ABCDEFDEADBEEF0000000G",
	                     " 123456789ABCDEFDEADBEEF0000000A",
	                     "01234567-89AB-CDEF-DEADBEEF0000000A"};
	for (const char* Text : Bad)
	{
		// Reset to a valid guid each time, to prove that a failed parse clears its output.
		Parsed = G;
		EXPECT_FALSE(FGuid::Parse(Text, Parsed)) << Text;
		EXPECT_FALSE(Parsed.IsValid()) << Text;
	}
	EXPECT_FALSE(FGuid().IsValid());
}

TEST(GuidTest, NewGuidIsUniqueAndGeneratorIsInjectable)
{
	std::set<std::tuple<uint32, uint32, uint32, uint32>> Seen;
	for (int32 I = 0; I < 1000; ++I)
	{
		const FGuid G = FGuid::NewGuid();
		EXPECT_TRUE(G.IsValid());
		// The insert reports false for a duplicate.
		EXPECT_TRUE(Seen.emplace(G.A, G.B, G.C, G.D).second);
	}

	uint32 Next = 0;
	// The generator holds a reference to Next, so it must be removed before Next goes out of
	// scope.
	FGuid::SetGenerator([&Next] { return FGuid(0, 0, 0, ++Next); });
	EXPECT_EQ(FGuid::NewGuid(), FGuid(0, 0, 0, 1));
	EXPECT_EQ(FGuid::NewGuid(), FGuid(0, 0, 0, 2));
	FGuid::SetGenerator({});
	// (0, 0, 0, 3) is what the replaced generator would have returned next.
	EXPECT_NE(FGuid::NewGuid(), FGuid(0, 0, 0, 3));
}

TEST(GuidTest, ArchiveRoundTripIsSixteenBytes)
{
	int64 Size = 0;
	const FGuid G(1, 0xFFFFFFFF, 3, 0x80000000);
	// The version is the default one, spelled out only to reach the size parameter after it.
	EXPECT_EQ(RoundTrip(G, FPackageFileVersion::Current().FileVersionUE5, &Size), G);
	// Four words of four bytes each, with no header.
	EXPECT_EQ(Size, 16);
	EXPECT_EQ(GetTypeHash(G), GetTypeHash(FGuid(1, 0xFFFFFFFF, 3, 0x80000000)));
}
