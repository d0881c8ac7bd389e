/*
 * Exercises an ini-file cache: values are set in memory, flushed to disk and read back by a second
 * FConfigCacheIni that has only the file to go on. Writing and parsing are held to each other, so
 * a value may contain line breaks, quotes or section headers without changing the file's
 * structure. Hand-written text covers further forms the parser must accept. The rest covers
 * refused names, a failed flush that is repeated, and readers on other threads.
 */
#include "Core/ConfigCacheIni.h"
#include "Core/FileHelper.h"
#include "TempFolder.h"

#include <atomic>
#include <thread>

using FConfigTest = FTempFolderTest;

namespace
{
const FString Section = FConfigCacheIni::MakeClassSectionName("QVLSystem", "QVLObject");
}

TEST_F(FConfigTest, ValuesCannotInjectLinesAndReadBackUnchanged)
{
	const FString File = FConfigCacheIni::GetConfigFilename("QvlUser");
	// Texts that could come back changed if written bare: line breaks start a new section or key,
	// outer blanks are trimmed, and quotes and backslashes have a meaning of their own.
	const char* Values[] = {
		"\n[Evil]\nX=1",
		"Ann\r\n+CurrentSaveGameName=Hijack",
		"  leading",
		"trailing\t",
		"\"quoted\"",
		"\"",
		"back\\slash \\n not a newline",
		"semi ;colon #hash",
		"",
		"caf\xc3\xa9",
		"\x01\x1f\x7f",
		"(X=1,Y=\"two\")",
	};
	{
		FConfigCacheIni Config;
		int32 Index = 0;
		for (const char* V : Values)
			ASSERT_TRUE(Config.SetString(Section, FString::Printf("Value%d", Index++), V, File));
		ASSERT_TRUE(Config.Flush());
	}
	FConfigCacheIni Restarted;
	// [Evil] from the first value must not appear as a second section.
	EXPECT_EQ(Restarted.GetSectionNames(File), (TArray<FString>{Section}));
	TArray<FConfigKeyValues> Keys;
	ASSERT_TRUE(Restarted.GetSection(Section, Keys, File));
	ASSERT_EQ(Keys.Num(), int32(std::size(Values)));
	for (int32 I = 0; I < Keys.Num(); ++I)
	{
		FString Back;
		ASSERT_TRUE(Restarted.GetString(Section, FString::Printf("Value%d", I), Back, File));
		EXPECT_EQ(Back.Str(), Values[I]) << I;
		EXPECT_EQ(Keys[I].Values.Num(), 1) << I;
	}
	FString Evil;
	EXPECT_FALSE(Restarted.GetString("Evil", "X", Evil, File));
	EXPECT_FALSE(Restarted.GetString(Section, "CurrentSaveGameName", Evil, File));
}

TEST_F(FConfigTest, LongLinesAreNotCut)
{
	const FString File = FConfigCacheIni::GetConfigFilename("Game");
	// The tail after 5000 characters reveals a cut, and its semicolon reveals text wrongly taken
	// for a comment.
	const FString Long = FString(std::string(5000, 'x')) + ";end";
	{
		FConfigCacheIni Config;
		ASSERT_TRUE(Config.SetArray(Section, "Long", {Long, "(A=" + Long + ")"}, File));
		ASSERT_TRUE(Config.Flush());
	}
	FConfigCacheIni Restarted;
	TArray<FString> Back;
	ASSERT_TRUE(Restarted.GetArray(Section, "Long", Back, File));
	EXPECT_EQ(Back, (TArray<FString>{Long, "(A=" + Long + ")"}));
}

TEST_F(FConfigTest, ReadsHandWrittenFiles)
{
	const FString File = FConfigCacheIni::GetConfigFilename("Engine");
	EXPECT_EQ(File, FPaths::ProjectConfigDir() + "DefaultEngine.ini");
	ASSERT_TRUE(FFileHelper::SaveStringToFile("\xEF\xBB\xBF; comment\r\n"
											  "Orphan=ignored\r\n"
											  "[/Script/SMSystem.SMRuntimeSettings]\r\n"
											  "bPreloadDefaultNodes=True\r\n"
											  "  Spaced  =  padded value  \n"
											  "# another comment\n"
											  "Quoted=\"a \\\"b\\\"\\tc\"\n"
											  "Path=\"C:\\Game\\Saves\"\n"
											  "NoEquals\n"
											  "+DefaultBooleans=(Value=True,Key=(TagName=\"A.B\"))\n"
											  "+DefaultBooleans=(Value=False,Key=(TagName=\"A.C\"))\n"
											  "Repeated=1\n"
											  "Repeated=2\n"
											  "!Cleared=ClearArray\n"
											  "[Other]\n"
											  "Int=-42\n"
											  "Hex=0x10\n"
											  "Huge=99999999999\n"
											  "Leading=010\n"
											  "Float=2.5\n",
		File));
	FConfigCacheIni Config;
	const FString S = "/Script/SMSystem.SMRuntimeSettings";
	FString Text;
	// A key ahead of the first header is dropped, not filed under an empty section name.
	EXPECT_FALSE(Config.GetString("", "Orphan", Text, File));
	ASSERT_TRUE(Config.GetString(S, "spaced", Text, File)); // keys ignore case
	EXPECT_EQ(Text.Str(), "padded value");
	ASSERT_TRUE(Config.GetString(S, "Quoted", Text, File));
	EXPECT_EQ(Text.Str(), "a \"b\"\tc");
	ASSERT_TRUE(Config.GetString(S, "Path", Text, File));
	EXPECT_EQ(Text.Str(), "C:\\Game\\Saves"); // unknown escapes stay
	TArray<FString> Array;
	ASSERT_TRUE(Config.GetArray(S, "DefaultBooleans", Array, File));
	EXPECT_EQ(Array, (TArray<FString>{"(Value=True,Key=(TagName=\"A.B\"))", "(Value=False,Key=(TagName=\"A.C\"))"}));
	// Repeating a key without the plus sign also collects its values, in file order.
	ASSERT_TRUE(Config.GetArray(S, "Repeated", Array, File));
	EXPECT_EQ(Array, (TArray<FString>{"1", "2"}));
	// The ! line leaves a key with no values: it is found as an array but has no string to give.
	ASSERT_TRUE(Config.GetArray(S, "Cleared", Array, File));
	EXPECT_TRUE(Array.IsEmpty());
	EXPECT_FALSE(Config.GetString(S, "Cleared", Text, File));
	EXPECT_FALSE(Config.GetArray(S, "NoEquals", Array, File));

	int32 Int = 7;
	EXPECT_TRUE(Config.GetInt("Other", "Int", Int, File));
	EXPECT_EQ(Int, -42);
	EXPECT_TRUE(Config.GetInt("Other", "Hex", Int, File));
	EXPECT_EQ(Int, 16);
	// Out of range clamps to the largest int32 instead of wrapping.
	EXPECT_TRUE(Config.GetInt("Other", "Huge", Int, File));
	EXPECT_EQ(Int, 2147483647);
	// A leading zero does not mean octal, which would give 8, though the 0x prefix above does mean
	// hexadecimal.
	EXPECT_TRUE(Config.GetInt("Other", "Leading", Int, File));
	EXPECT_EQ(Int, 10);
	Int = 7;
	// A missing key leaves the caller's 7 in place, so a default can be set before the call.
	EXPECT_FALSE(Config.GetInt("Other", "Missing", Int, File));
	EXPECT_EQ(Int, 7);
	float Float = 0;
	// Section names ignore case as keys do: the file has [Other].
	EXPECT_TRUE(Config.GetFloat("other", "Float", Float, File));
	EXPECT_FLOAT_EQ(Float, 2.5f);
	bool bValue = false;
	EXPECT_TRUE(Config.GetBool(S, "bPreloadDefaultNodes", bValue, File));
	EXPECT_TRUE(bValue);
	EXPECT_FALSE(Config.GetString("Missing", "X", Text, File));
	EXPECT_FALSE(Config.GetString(S, "X", Text, FPaths::ProjectConfigDir() + "DefaultNothing.ini"));
}

TEST_F(FConfigTest, BoolText)
{
	const FString File = FConfigCacheIni::GetConfigFilename("Game");
	struct FCase
	{
		const char* Text;
		bool bExpected;
	};
	// Numbers count as true when nonzero, as -2 shows. Unknown or empty text is false but still
	// found, so GetBool returns true for it.
	const FCase Cases[] = {{"True", true}, {"true", true}, {"Yes", true}, {"on", true}, {"1", true}, {"-2", true},
		{"False", false}, {"0", false}, {"no", false}, {"garbage", false}, {"", false}};
	FConfigCacheIni Config;
	for (const FCase& C : Cases)
	{
		ASSERT_TRUE(Config.SetString("S", "B", C.Text, File));
		// Starts at the wrong answer, so a getter that left it alone would fail.
		bool bValue = !C.bExpected;
		EXPECT_TRUE(Config.GetBool("S", "B", bValue, File));
		EXPECT_EQ(bValue, C.bExpected) << C.Text;
	}
	bool bUntouched = true;
	EXPECT_FALSE(Config.GetBool("S", "Missing", bUntouched, File));
	EXPECT_TRUE(bUntouched);
}

TEST_F(FConfigTest, TypedAndArrayValuesSurviveARestart)
{
	const FString File = FConfigCacheIni::GetConfigFilename("QvlUser");
	// This name goes to the saved folder, while Engine above goes to a Default file in the
	// project's config folder.
	EXPECT_EQ(File, FPaths::ProjectSavedDir() + "Config/Linux/QvlUser.ini");
	{
		FConfigCacheIni Config;
		ASSERT_TRUE(Config.SetInt(Section, "Count", -5, File));
		ASSERT_TRUE(Config.SetBool(Section, "bOn", true, File));
		ASSERT_TRUE(Config.SetFloat(Section, "Scale", 0.1f, File));
		// A repeated element and one holding a line break must keep their number and order.
		ASSERT_TRUE(Config.SetArray(Section, "Names", {"a", "b\n[X]", "a"}, File));
		ASSERT_TRUE(Config.SetArray(Section, "Single", {"only"}, File));
		ASSERT_TRUE(Config.SetArray(Section, "Empty", {}, File));
		ASSERT_TRUE(Config.SetString(Section, "Gone", "x", File));
		ASSERT_TRUE(Config.RemoveKey(Section, "Gone", File));
		ASSERT_TRUE(Config.SetString("Dropped", "K", "V", File));
		ASSERT_TRUE(Config.EmptySection("Dropped", File));
		ASSERT_TRUE(Config.Flush(File));
	}
	FConfigCacheIni Config;
	int32 Count = 0;
	bool bOn = false;
	float Scale = 0;
	TArray<FString> Array;
	EXPECT_TRUE(Config.GetInt(Section, "Count", Count, File) && Count == -5);
	EXPECT_TRUE(Config.GetBool(Section, "bOn", bOn, File) && bOn);
	// Compared exactly: the text in the file needs enough digits to give back the same float.
	EXPECT_TRUE(Config.GetFloat(Section, "Scale", Scale, File) && Scale == 0.1f);
	ASSERT_TRUE(Config.GetArray(Section, "Names", Array, File));
	EXPECT_EQ(Array, (TArray<FString>{"a", "b\n[X]", "a"}));
	TArray<FConfigKeyValues> Keys;
	ASSERT_TRUE(Config.GetSection(Section, Keys, File));
	// Keys come back in the order they were set, without Gone: Count, bOn, Scale, Names, Single,
	// Empty.
	ASSERT_EQ(Keys.Num(), 6);
	// An array of one or of none must still be known as an array after the restart, so the file
	// has to tell Single from a plain string.
	EXPECT_TRUE(Keys[4].Key == "Single" && Keys[4].bArray && Keys[4].Values.Num() == 1);
	EXPECT_TRUE(Keys[5].Key == "Empty" && Keys[5].bArray && Keys[5].Values.IsEmpty());
	EXPECT_FALSE(Keys[0].bArray);
	EXPECT_FALSE(Config.DoesSectionExist("Dropped", File));
	EXPECT_FALSE(Config.DoesSectionExist("X", File));
}

TEST_F(FConfigTest, NamesTheFileCannotHoldAreRefused)
{
	const FString File = FConfigCacheIni::GetConfigFilename("Game");
	FConfigCacheIni Config;
	// These would read back as something else: split at the first equals sign, taken as an array
	// operation, header or comment, or trimmed.
	for (const char* Key : {"", "a=b", "+Arr", "!Arr", "[Sec", ";c", "#c", "k\n", " k", "k\t"})
		EXPECT_FALSE(Config.SetString("S", Key, "v", File)) << Key;
	for (const char* Name : {"", "a\nb", " s", "s]\n[t"})
		EXPECT_FALSE(Config.SetString(Name, "K", "v", File)) << Name;
	// A refused set must not leave its section behind either.
	EXPECT_TRUE(Config.GetSectionNames(File).IsEmpty());
	EXPECT_TRUE(Config.Flush());
	EXPECT_FALSE(FPaths::FileExists(File)); // nothing changed, nothing written
}

TEST_F(FConfigTest, FlushFailureKeepsChangesForTheNextFlush)
{
	const FString File = Path("Blocked/Game.ini");
	// A plain file named Blocked stops a folder of that name from being made, even for root, whom
	// permission bits would not stop.
	ASSERT_TRUE(FFileHelper::SaveStringToFile("a file where a folder must be", Path("Blocked")));
	FConfigCacheIni Config;
	ASSERT_TRUE(Config.SetString("S", "K", "V", File));
	EXPECT_FALSE(Config.Flush());
	ASSERT_TRUE(IFileManager::Get().Delete(Path("Blocked")));
	// No value is set again, so this writes V only if the failed flush kept it as unsaved.
	EXPECT_TRUE(Config.Flush());
	FConfigCacheIni Restarted;
	FString Back;
	EXPECT_TRUE(Restarted.GetString("S", "K", Back, File) && Back == "V");
}

TEST_F(FConfigTest, ReadsFromWorkerThreadsWhileTheGameThreadWrites)
{
	const FString File = FConfigCacheIni::GetConfigFilename("Engine");
	FConfigCacheIni Config;
	// Set before the readers start, so a failed or negative read is an error from their first
	// pass.
	ASSERT_TRUE(Config.SetInt("S", "N", 0, File));
	std::atomic<bool> bStop{false};
	std::atomic<int32> Bad{0};
	std::vector<std::thread> Readers;
	// The threads capture locals by reference and must be joined before the test returns.
	for (int32 T = 0; T < 4; ++T)
		Readers.emplace_back([&] {
			while (!bStop)
			{
				int32 N = -1;
				TArray<FConfigKeyValues> Keys;
				if (!Config.GetInt("S", "N", N, File) || N < 0 || !Config.GetSection("S", Keys, File))
					++Bad;
			}
		});
	for (int32 I = 1; I <= 300; ++I)
	{
		Config.SetInt("S", "N", I, File);
		if (I % 100 == 0)
			Config.Flush();
	}
	// Must come before the joins, as the readers loop until they see it.
	bStop = true;
	for (std::thread& T : Readers)
		T.join();
	EXPECT_EQ(Bad, 0);
}
