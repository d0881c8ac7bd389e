#include "Core/ArchiveProxy.h"
#include "Core/ArchiveTextForms.h"
#include "Core/BufferArchive.h"
#include "Core/CustomVersion.h"
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "Testing/AllocationProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace
{
template <typename T>
TArray<uint8> Write(T Value)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer << Value;
	EXPECT_FALSE(Writer.IsError());
	return Bytes;
}

template <typename T>
T ReadBack(const TArray<uint8>& Bytes, bool* bOutError = nullptr)
{
	FMemoryReader Reader(Bytes);
	T Value{};
	Reader << Value;
	if (bOutError)
		*bOutError = Reader.IsError();
	else
		EXPECT_FALSE(Reader.IsError());
	EXPECT_TRUE(Reader.IsError() || Reader.AtEnd());
	return Value;
}

// Reads a T that starts as Initial; true when it came back empty.
template <typename T>
std::function<bool(FArchive&)> ReadsEmpty(T Initial)
{
	return [Initial](FArchive& Ar)
	{
		T Value = Initial;
		Ar << Value;
		return Value.IsEmpty();
	};
}

TArray<uint8> Bytes(std::initializer_list<int> Values)
{
	TArray<uint8> Out;
	for (int V : Values)
		Out.Add(uint8(V));
	return Out;
}
} // namespace

TEST(ArchiveTest, ScalarsAreLittleEndianWithBoolAsWord)
{
	EXPECT_EQ(Write(int8(-5)), Bytes({0xFB}));
	EXPECT_EQ(Write(uint16(0x1234)), Bytes({0x34, 0x12}));
	EXPECT_EQ(Write(int32(-2)), Bytes({0xFE, 0xFF, 0xFF, 0xFF}));
	EXPECT_EQ(Write(uint64(0x0102030405060708ull)), Bytes({8, 7, 6, 5, 4, 3, 2, 1}));
	EXPECT_EQ(Write(1.0f), Bytes({0, 0, 0x80, 0x3F}));
	EXPECT_EQ(Write(1.0), Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
	EXPECT_EQ(Write(true), Bytes({1, 0, 0, 0}));
	EXPECT_EQ(Write(FGuid(1, 2, 3, 0xA0B0C0D0)), Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0}));

	EXPECT_EQ(ReadBack<int8>(Write(int8(-5))), -5);
	EXPECT_EQ(ReadBack<int64>(Write(int64(-1234567890123))), -1234567890123);
	EXPECT_EQ(ReadBack<float>(Write(-2.5f)), -2.5f);
	EXPECT_EQ(ReadBack<double>(Write(3.25)), 3.25);
	EXPECT_TRUE(ReadBack<bool>(Write(true)));
	EXPECT_TRUE(ReadBack<bool>(Bytes({0, 1, 0, 0}))); // any non-zero word
	EXPECT_EQ(ReadBack<FGuid>(Write(FGuid(1, 2, 3, 4))), FGuid(1, 2, 3, 4));
}

TEST(ArchiveTest, StringsUseTheEngineForm)
{
	struct FCase
	{
		const char* Utf8;
		TArray<uint8> Expected;
	};
	const FCase Cases[] = {
	    {"", Bytes({0, 0, 0, 0})},
	    {"Hi", Bytes({3, 0, 0, 0, 'H', 'i', 0})},
	    {"caf\xc3\xa9", Bytes({5, 0, 0, 0, 'c', 'a', 'f', 0xE9, 0})},               // every character fits in Latin-1
	    {"\xc3\xbf\xc4\x80", Bytes({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0, 0})}, // U+0100 does not
	    {"\xe2\x82\xac", Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xAC, 0x20, 0, 0})},
	    {"\xf0\x9f\x99\x82", Bytes({0xFD, 0xFF, 0xFF, 0xFF, 0x3D, 0xD8, 0x42, 0xDE, 0, 0})}, // surrogate pair
	};
	for (const FCase& C : Cases)
	{
		EXPECT_EQ(Write(FString(C.Utf8)), C.Expected) << C.Utf8;
		EXPECT_STREQ(*ReadBack<FString>(C.Expected), C.Utf8);
	}
	// Single-byte text from elsewhere is Latin-1, and the text ends at the first zero.
	EXPECT_STREQ(*ReadBack<FString>(Bytes({3, 0, 0, 0, 0xE9, 'a', 0})), *(FString("\xc3\xa9") + "a"));
	EXPECT_STREQ(*ReadBack<FString>(Bytes({4, 0, 0, 0, 'a', 0, 'b', 0})), "a");
	EXPECT_STREQ(*ReadBack<FString>(Bytes({1, 0, 0, 0, 0})), "");
}

// A name is stored and read exactly as a string of its text, whatever the text's length, suffix or characters,
// and damaged counts fail the same way.
TEST(ArchiveTest, NamesTravelExactlyAsTheirText)
{
	const FString Long(std::string(300, 'L'));
	const FString LongNumbered = FString(std::string(250, 'N')) + "_12";
	const FString Texts[] = {"Door",
	                         "Door_2",
	                         "door_0",
	                         "Door_02",
	                         "None",
	                         "None_1",
	                         "Caf\xc3\xa9",
	                         "\xe2\x82\xac_3",
	                         Long,
	                         LongNumbered,
	                         FString(std::string(243, 'e')) + "_2147483646"};
	for (const FString& Text : Texts)
	{
		EXPECT_EQ(Write(FName(Text)), Write(Text)) << *Text;
		EXPECT_STREQ(*ReadBack<FName>(Write(Text)).ToString(), *Text);
	}

	const TArray<uint8> Streams[] = {
	    Bytes({3, 0, 0, 0, 0xE9, 'a', 0}),             // Latin-1
	    Bytes({4, 0, 0, 0, 'a', 0, 'b', 0}),           // ends at the first zero
	    Bytes({3, 0, 0, 0, 'a', 'b', 'c'}),            // no terminator
	    Bytes({0xFE, 0xFF, 0xFF, 0xFF, 'x', 0, 0, 0}), // UTF-16
	    Bytes({0, 0, 0, 0}),                           // empty
	    Bytes({9, 0, 0, 0, 'a', 'b', 0}),              // count past the end
	    Bytes({0x00, 0x01, 0, 0, 'a', 0}),             // long count past the end
	    Bytes({0, 0, 0, 0x80}),                        // most negative count
	    Bytes({2, 0}),                                 // cut inside the count
	};
	for (const TArray<uint8>& Stream : Streams)
	{
		bool bNameError = false, bStringError = false;
		const FName Name = ReadBack<FName>(Stream, &bNameError);
		const FString Text = ReadBack<FString>(Stream, &bStringError);
		EXPECT_EQ(bNameError, bStringError);
		EXPECT_STREQ(*Name.ToString(), bStringError ? "None" : *FName(Text).ToString());
	}
}

// Names read as text are remembered per thread; texts that share their first and last bytes or their length must
// still come back as themselves, however often and in whatever order they are read.
TEST(ArchiveTest, NamesReadAgainComeBackAsThemselves)
{
	TArray<FString> Texts;
	for (int32 I = 0; I < 1200; ++I)
		Texts.Add(FString::Printf("Comp%04dX", I));
	Texts.Add("Comp0001Y");
	Texts.Add("Comp0001X_7");
	Texts.Add("comp0001x");
	Texts.Add(FString(std::string(40, 'q')));
	Texts.Add(FString(std::string(41, 'q')));
	Texts.Add("Caf\xc3\xa9");
	for (int32 Round = 0; Round < 3; ++Round)
		for (int32 I = 0; I < Texts.Num(); I += Round + 1)
		{
			const FName Read = ReadBack<FName>(Write(Texts[I]));
			EXPECT_STREQ(*Read.ToString(), *Texts[I]);
			const FName Made(Texts[I]);
			EXPECT_EQ(Read.GetDisplayIndex(), Made.GetDisplayIndex()) << *Texts[I];
			EXPECT_EQ(Read, Made);
		}
}

namespace
{
constexpr int32 LeadBytes = 20;
// A text's stored form (its count, then its bytes) behind LeadBytes bytes of Lead.
std::vector<uint8> StoredAfter(uint8 Lead, const std::string& Text)
{
	const int32 Count = int32(Text.size());
	std::vector<uint8> Buffer(LeadBytes + sizeof(Count) + Text.size(), Lead);
	std::memcpy(Buffer.data() + LeadBytes, &Count, sizeof(Count));
	std::memcpy(Buffer.data() + LeadBytes + sizeof(Count), Text.data(), Text.size());
	return Buffer;
}
} // namespace

// Short names decoded in place are remembered by their stored bytes; whatever bytes lie before them, and however the
// same tail bytes are counted, each stored form comes back as the name the general read makes of it.
TEST(ArchiveTest, ShortNamesDecodedInPlaceAreTheNamesTheirBytesHold)
{
	// Stored text (the count is its length) and the name it holds.
	std::vector<std::pair<std::string, FString>> Texts = {
	    {std::string("a\0", 2), "a"},
	    {std::string("ab\0", 3), "ab"},
	    {std::string("\0ab\0", 4), ""}, // the same last bytes as "ab", counted further back
	    {std::string("b\0", 2), "b"},
	    {std::string("abc", 3), "abc"},           // no terminator
	    {std::string("\351z\0", 3), "\xc3\xa9z"}, // Latin-1
	    {std::string("Door_7\0", 7), "Door_7"},
	    {std::string("Door_07\0", 8), "Door_07"},
	    {std::string("None\0", 5), "None"},
	    {std::string("\0", 1), ""},
	    {std::string("fifteen_chars_x\0", 16), "fifteen_chars_x"},
	    {std::string("sixteen_chars_xy", 16), "sixteen_chars_xy"},
	    {std::string("seventeen_chars_x\0", 18), "seventeen_chars_x"}};
	for (int32 I = 0; I < 1200; ++I)
		Texts.push_back({std::string(*FString::Printf("On%d", I)) + '\0', FString::Printf("On%d", I)});
	for (int32 Round = 0; Round < 3; ++Round)
		for (size_t I = 0; I < Texts.size(); I += Round + 1)
		{
			const std::string& Text = Texts[I].first;
			// The stored form after some bytes the decode may read but must not take as the name's.
			const std::vector<uint8> Buffer = StoredAfter(uint8(Round == 1 ? 0 : 0xA0 + I % 7), Text);
			const uint8* Stored = Buffer.data() + LeadBytes;
			const int64 Num = int64(Buffer.size()) - LeadBytes;
			FName General, InPlace, FromStart;
			ASSERT_TRUE(UE::Core::DecodeNameAsText(Stored, Num, General));
			EXPECT_EQ(General, FName(Texts[I].second)) << I;
			ASSERT_TRUE(UE::Core::DecodeNameAsText(Stored, Num, InPlace, Buffer.data()));
			ASSERT_TRUE(UE::Core::DecodeNameAsText(Stored, Num, FromStart, Stored));
			const FName Read = ReadBack<FName>(TArray<uint8>(Stored, Stored + Num));
			for (const FName& Name : {InPlace, FromStart, Read})
			{
				EXPECT_EQ(Name, General) << I;
				EXPECT_EQ(Name.GetDisplayIndex(), General.GetDisplayIndex()) << I;
				EXPECT_EQ(Name.GetNumber(), General.GetNumber()) << I;
			}
			// A count that does not fill the bytes is not a name's whole form, whichever way it is read.
			FName Untouched("Untouched");
			EXPECT_FALSE(UE::Core::DecodeNameAsText(Stored, Num - 1, Untouched, Buffer.data()));
			EXPECT_EQ(Untouched, FName("Untouched"));
		}
}

// Short strings decoded in place are checked a word at a time; whatever bytes lie before them, each stored form is
// the string the general read makes of it.
TEST(ArchiveTest, ShortStringsDecodedInPlaceAreTheStringsTheirBytesHold)
{
	const std::pair<std::string, FString> Texts[] = {
	    {std::string("a\0", 2), "a"},
	    {std::string("abc", 3), "abc"},  // no terminator
	    {std::string("a\0b\0", 4), "a"}, // ends at the first zero
	    {std::string("\0\0", 2), ""},
	    {std::string("\0", 1), ""},
	    {std::string("\351z\0", 3), "\xc3\xa9z"}, // Latin-1
	    {std::string("z\177\0", 3), "z\x7f"},
	    {std::string("Crate 3 of 9999\0", 16), "Crate 3 of 9999"},
	    {std::string("sixteen_chars_xy\0", 17), "sixteen_chars_xy"},
	    {std::string("seventeen_chars_x\0", 18), "seventeen_chars_x"},
	    {std::string("fifteen_chars_\200\0", 16), "fifteen_chars_\xc2\x80"}};
	for (const uint8 Lead : {uint8(0), uint8(0x41), uint8(0x80), uint8(0xFF)})
		for (const auto& [Text, Expected] : Texts)
		{
			const std::vector<uint8> Buffer = StoredAfter(Lead, Text);
			const uint8* Stored = Buffer.data() + LeadBytes;
			const int64 Num = int64(Buffer.size()) - LeadBytes;
			FString General("before"), InPlace("before"), FromStart("before");
			ASSERT_TRUE(UE::Core::DecodeStringAsText(Stored, Num, General));
			ASSERT_TRUE(UE::Core::DecodeStringAsText(Stored, Num, InPlace, Buffer.data()));
			ASSERT_TRUE(UE::Core::DecodeStringAsText(Stored, Num, FromStart, Stored));
			// Compared as views, so a zero kept inside would show.
			EXPECT_EQ(General.View(), Expected.View());
			EXPECT_EQ(InPlace.View(), Expected.View());
			EXPECT_EQ(FromStart.View(), Expected.View());
			EXPECT_EQ(ReadBack<FString>(TArray<uint8>(Stored, Stored + Num)).View(), Expected.View());
			FString Untouched("Untouched");
			EXPECT_FALSE(UE::Core::DecodeStringAsText(Stored, Num - 1, Untouched, Buffer.data()));
			EXPECT_STREQ(*Untouched, "Untouched");
		}
}

// The forms made into a buffer are the archive's bytes; what they do not make (0) takes the archive's general path.
TEST(ArchiveTest, TextFormsMadeInABufferAreTheArchivesBytes)
{
	const FString Texts[] = {
	    "", "Door", "Door_2", "None", "Caf\xc3\xa9", FString(std::string(300, 'L')), FString(std::string(200, 'S'))};
	for (const FString& Text : Texts)
	{
		uint8 Buffer[256];
		const int32 StringBytes = UE::Core::EncodeStringAsText(Text, Buffer, sizeof(Buffer));
		if (StringBytes > 0)
			EXPECT_EQ(TArray<uint8>(Buffer, Buffer + StringBytes), Write(Text)) << *Text;
		else
			EXPECT_TRUE(Text.Len() > 250 || !Text.IsPureAnsi()) << *Text;
		const int32 NameBytes = UE::Core::EncodeNameAsText(FName(Text), Buffer, sizeof(Buffer));
		if (NameBytes > 0)
			EXPECT_EQ(TArray<uint8>(Buffer, Buffer + NameBytes), Write(FName(Text))) << *Text;
		else
			EXPECT_TRUE(Text.Len() > 240 || !Text.IsPureAnsi()) << *Text;
	}
	uint8 Small[6];
	EXPECT_EQ(UE::Core::EncodeStringAsText("Door", Small, sizeof(Small)), 0);
	EXPECT_EQ(UE::Core::EncodeStringAsText("", Small, sizeof(Small)), 4);
}

// Names written are made once per thread and remembered; many names sharing the memory, written again in other
// orders, with number suffixes, case variants and long texts, must each still be their own text.
TEST(ArchiveTest, NamesWrittenAgainAreTheirOwnText)
{
	TArray<FName> Names;
	for (int32 I = 0; I < 200; ++I)
		Names.Add(FName(*FString::Printf("Part%03d", I)));
	Names.Add(FName("Light"));
	for (int32 I = 0; I < 40; ++I)
		Names.Add(FName(*FString::Printf("Light_%d", I)));
	Names.Add(FName("part001"));
	Names.Add(FName(*FString(std::string(43, 'W'))));
	Names.Add(FName(*FString(std::string(44, 'W'))));
	Names.Add(FName("Light_1000000"));
	for (int32 Pass = 0; Pass < 3; ++Pass)
		for (int32 I = 0; I < Names.Num(); ++I)
		{
			const FName Name = Names[Pass == 1 ? Names.Num() - 1 - I : (I * 7 + Pass) % Names.Num()];
			const TArray<uint8> Text = Write(Name.ToString());
			uint8 Buffer[96];
			const int32 Num = UE::Core::EncodeNameAsText(Name, Buffer, sizeof(Buffer));
			EXPECT_EQ(TArray<uint8>(Buffer, Buffer + Num), Text) << *Name.ToString();
			EXPECT_EQ(Write(Name), Text) << *Name.ToString();
		}
	// A remembered name still needs the room a fresh one needs.
	uint8 Small[20];
	EXPECT_EQ(UE::Core::EncodeNameAsText(FName("Part001"), Small, sizeof(Small)), 0);
	EXPECT_EQ(UE::Core::EncodeNameAsText(FName("Part"), Small, sizeof(Small)), 9);
}

TEST(ArchiveTest, NamesAndContainersRoundTrip)
{
	EXPECT_EQ(Write(FName("Door_2")), Write(FString("Door_2"))); // the text, number suffix included
	EXPECT_EQ(ReadBack<FName>(Write(FName("Door_2"))).ToString(), FString("Door_2"));
	EXPECT_TRUE(ReadBack<FName>(Write(FName())).IsNone());

	EXPECT_EQ(Write(TArray<uint8>{7, 8}), Bytes({2, 0, 0, 0, 7, 8}));
	const TArray<int32> Ints{1, -2, 3};
	EXPECT_EQ(ReadBack<TArray<int32>>(Write(Ints)), Ints);
	const TArray<FString> Strings{"a", "", "\xc3\xa9t\xc3\xa9"};
	EXPECT_EQ(ReadBack<TArray<FString>>(Write(Strings)), Strings);
	const TMap<FName, TArray<int32>> Map{{"B", {1}}, {"A", {}}, {"C", {2, 3}}};
	const TMap<FName, TArray<int32>> MapBack = ReadBack<TMap<FName, TArray<int32>>>(Write(Map));
	EXPECT_EQ(MapBack, Map);
	TArray<FName> Keys;
	MapBack.GetKeys(Keys);
	EXPECT_EQ(Keys, (TArray<FName>{"B", "A", "C"})); // order kept
	const TSet<FGuid> Set{FGuid(1, 0, 0, 0), FGuid(2, 0, 0, 0)};
	EXPECT_EQ(ReadBack<TSet<FGuid>>(Write(Set)), Set);
}

TEST(ArchiveTest, ReadingPastTheEndSetsErrorAndYieldsZeros)
{
	const TArray<uint8> Short = Bytes({1, 2});
	FMemoryReader Reader(Short);
	int32 Value = 99;
	Reader << Value;
	EXPECT_TRUE(Reader.IsError());
	EXPECT_EQ(Value, 0);
	uint8 Byte = 99;
	Reader << Byte; // the bytes that remain are not handed out after an error
	EXPECT_EQ(Byte, 0);

	FMemoryReader Seeker(Short);
	Seeker.Seek(3);
	EXPECT_TRUE(Seeker.IsError());
	EXPECT_EQ(Seeker.Tell(), 0);
}

TEST(ArchiveTest, DamagedCountsSetErrorWithoutLargeAllocations)
{
	const int32 Huge = std::numeric_limits<int32>::max();
	const int32 Min = std::numeric_limits<int32>::min();
	struct FCase
	{
		const char* Label;
		int32 Count;
		std::function<bool(FArchive&)> Read;
	};
	const FCase Cases[] = {
	    {"bytes negative", -1, ReadsEmpty(TArray<uint8>{1})},
	    {"bytes huge", Huge, ReadsEmpty(TArray<uint8>{1})},
	    {"ints beyond data", 3, ReadsEmpty(TArray<int32>{1})},
	    {"strings huge", Huge, ReadsEmpty(TArray<FString>{"x"})},
	    {"map huge", Huge, ReadsEmpty(TMap<int32, FString>{{1, "x"}})},
	    {"set negative", -5, ReadsEmpty(TSet<int32>{1})},
	    {"string huge", Huge, ReadsEmpty(FString("x"))},
	    {"wide string huge", -Huge, ReadsEmpty(FString("x"))},
	    {"wide string min", Min, ReadsEmpty(FString("x"))},
	};
	for (const FCase& C : Cases)
	{
		TArray<uint8> Data = Write(C.Count);
		Data.AddDefaulted(8); // a little data after the count
		FMemoryReader Reader(Data);
		FAllocationProbe Probe;
		EXPECT_TRUE(C.Read(Reader)) << C.Label;
		EXPECT_TRUE(Reader.IsError()) << C.Label;
		EXPECT_LT(Probe.LargestAllocation(), 4096u) << C.Label;
	}
	FAllocationProbe Probe; // the probe itself sees allocations
	TArray<uint8> Large;
	Large.SetNum(1 << 20);
	EXPECT_GE(Probe.LargestAllocation(), size_t(1 << 20));
}

TEST(ArchiveTest, WritersCarryVersionsAndAppendOnRequest)
{
	TArray<uint8> Data{9};
	FMemoryWriter Writer(Data, true, true);
	EXPECT_TRUE(Writer.IsSaving());
	EXPECT_TRUE(Writer.IsPersistent());
	EXPECT_EQ(Writer.UEVer(), (FPackageFileVersion{522, 1009}));
	EXPECT_EQ(Writer.EngineVer(), FEngineVersion::Current());
	uint8 Byte = 5;
	Writer << Byte;
	EXPECT_EQ(Data, Bytes({9, 5}));
	Writer.Seek(0);
	Writer << Byte;
	EXPECT_EQ(Data, Bytes({5, 5}));

	FBufferArchive Buffer;
	EXPECT_FALSE(Buffer.IsPersistent());
	int32 Value = 7;
	Buffer << Value;
	TArray<uint8>& Owned = Buffer;
	EXPECT_EQ(Owned, Bytes({7, 0, 0, 0}));
	TArray<uint8> Outer;
	FMemoryWriter OuterWriter(Outer);
	OuterWriter << Owned; // the buffer written as one byte array
	EXPECT_EQ(Outer, Bytes({4, 0, 0, 0, 7, 0, 0, 0}));
}

namespace
{
// Stores names as a one-byte tag, to show proxies reach the inner archive's name operator.
class FTaggedNameWriter : public FMemoryWriter
{
public:
	using FMemoryWriter::FMemoryWriter;
	using FArchive::operator<<;
	bool StoresNamesAsText() const override { return false; }
	FArchive& operator<<(FName& Name) override
	{
		uint8 Tag = Name.IsNone() ? 0 : 1;
		return *this << Tag;
	}
};
} // namespace

TEST(ArchiveTest, ProxyForwardsDataFlagsVersionsAndErrors)
{
	TArray<uint8> Data;
	FTaggedNameWriter Inner(Data, true);
	FArchiveProxy Proxy(Inner);
	FArchiveProxy Outer(static_cast<FArchive&>(Proxy)); // a proxy of a proxy, not a copy
	EXPECT_TRUE(Outer.IsSaving());
	EXPECT_TRUE(Outer.IsPersistent());
	Outer.SetSaveGame(true);
	Outer.SetPortFlags(PPF_Duplicate);
	Outer.SetUEVer({522, 1003});
	EXPECT_TRUE(Inner.IsSaveGame());
	EXPECT_TRUE(Inner.HasAnyPortFlags(PPF_Duplicate));
	EXPECT_FALSE(Inner.UsesDoublePrecisionMath());

	int16 Value = 0x0102;
	FName Name("Door");
	Outer << Value << Name;
	EXPECT_EQ(Data, Bytes({2, 1, 1}));
	EXPECT_EQ(Outer.Tell(), 3);
	EXPECT_EQ(Outer.TotalSize(), 3);

	Outer.SetCustomVersion(FGuid(5, 5, 5, 5), 3);
	EXPECT_EQ(Inner.CustomVer(FGuid(5, 5, 5, 5)), 3);
	Inner.SetError();
	EXPECT_TRUE(Outer.IsError());
	Outer.ClearError();
	EXPECT_FALSE(Inner.IsError());
}

namespace
{
const FGuid TestVersionGuid(0x11111111, 0x22222222, 0x33333333, 0x44444444);
const FCustomVersionRegistration GRegisterTestVersion(TestVersionGuid, 7, "ArchiveTestVer");
} // namespace

TEST(ArchiveTest, CustomVersionsAreRecordedAndStored)
{
	const FCustomVersion* Registered = FCustomVersionRegistry::Find(TestVersionGuid);
	ASSERT_NE(Registered, nullptr);
	EXPECT_EQ(Registered->Version, 7);
	EXPECT_EQ(Registered->FriendlyName, FName("ArchiveTestVer"));

	TArray<uint8> Body;
	FMemoryWriter Writer(Body);
	Writer.SetCustomVersion(TestVersionGuid, 2);
	Writer.UsingCustomVersion(TestVersionGuid);   // saving stamps the registered value
	Writer.UsingCustomVersion(FGuid(9, 9, 9, 9)); // not registered: nothing recorded
	EXPECT_EQ(Writer.CustomVer(TestVersionGuid), 7);
	EXPECT_EQ(Writer.CustomVer(FGuid(9, 9, 9, 9)), -1);
	Writer.SetCustomVersion(FGuid(1, 1, 1, 1), 4);

	TArray<uint8> Table;
	FMemoryWriter TableWriter(Table);
	SerializeCustomVersions(TableWriter, Writer);
	EXPECT_EQ(Table.Num(), 4 + 2 * 20);

	FMemoryReader Reader(Table);
	Reader.SetCustomVersion(FGuid(3, 3, 3, 3), 1); // replaced by the stored table
	SerializeCustomVersions(Reader, Reader);
	EXPECT_FALSE(Reader.IsError());
	Reader.UsingCustomVersion(TestVersionGuid); // loading keeps what the data said
	EXPECT_EQ(Reader.CustomVer(TestVersionGuid), 7);
	EXPECT_EQ(Reader.CustomVer(FGuid(1, 1, 1, 1)), 4);
	EXPECT_EQ(Reader.CustomVer(FGuid(3, 3, 3, 3)), -1);
	EXPECT_EQ(Reader.GetCustomVersions()[0].FriendlyName, FName("ArchiveTestVer"));

	TArray<uint8> Damaged = Table;
	Damaged.SetNum(Damaged.Num() - 1);
	FMemoryReader DamagedReader(Damaged);
	DamagedReader.SetCustomVersion(FGuid(3, 3, 3, 3), 1);
	SerializeCustomVersions(DamagedReader, DamagedReader);
	EXPECT_TRUE(DamagedReader.IsError());
	EXPECT_EQ(DamagedReader.CustomVer(FGuid(3, 3, 3, 3)), 1);
}

TEST(ArchiveTest, CustomVersionRegistrationLivesWithItsObject)
{
	const FGuid Key(0xABCD, 1, 2, 3);
	std::atomic<bool> bDone{false};
	std::thread Reader(
	    [&]
	    {
		    while (!bDone)
		    {
			    if (const FCustomVersion* Found = FCustomVersionRegistry::Find(Key))
			    {
				    EXPECT_EQ(Found->Version, 3);
			    }
		    }
	    });
	{
		FCustomVersionRegistration First(Key, 3, "Scoped");
		{
			FCustomVersionRegistration Second(Key, 3, "Scoped"); // registered from two places
		}
		EXPECT_NE(FCustomVersionRegistry::Find(Key), nullptr);
	}
	EXPECT_EQ(FCustomVersionRegistry::Find(Key), nullptr);
	bDone = true;
	Reader.join();
}
