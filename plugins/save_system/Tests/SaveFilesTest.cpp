/*
 * Exercises the writing, reading, validating and backing up of save files by comparing stored
 * bytes and reloaded values with expectations. WriteBlob sends an object through SaveObjectToFile,
 * and ReadBlob loads the file into a fresh object, so a written value can only come back from
 * storage. Stored, Put and Exists handle the stored bytes directly, which lets a test plant short,
 * damaged or hand-built content. StartGame has to run before Save is used. Tests that state an
 * exact byte layout call UseConsole first, because desktop files are compressed.
 */
#include "Core/ArchiveLoadCompressedProxy.h"
#include "Core/Compression.h"
#include "Core/FileManager.h"
#include "Core/MemoryReader.h"
#include "Core/PlatformFile.h"
#include "QVLFailingCodec.h"
#include "QVLTestFixture.h"
#include "QVLTestTypes.h"

#include <sys/stat.h>

IMPLEMENT_CLASS(UQVLTestBlob, QuorvelTests)

namespace
{
// Little-endian pieces of a hand-built expectation.
struct FBytes
{
	TArray<uint8> B;
	FBytes& U8(uint8 V)
	{
		B.Add(V);
		return *this;
	}
	// The low byte goes first: 522 is 0x020A, so its low half is written as 0A 02.
	FBytes& U16(uint16 V) { return U8(uint8(V)).U8(uint8(V >> 8)); }
	// The value becomes unsigned before the shift, so a negative number splits into plain bit
	// halves: INT32_MIN gives 00 00 00 80.
	FBytes& I32(int32 V) { return U16(uint16(uint32(V))).U16(uint16(uint32(V) >> 16)); }
	FBytes& Raw(const char* S, int32 Num)
	{
		for (int32 I = 0; I < Num; ++I)
			U8(uint8(S[I]));
		return *this;
	}
	// Engine string: count with the terminator, the characters, the zero.
	FBytes& Str(const char* S)
	{
		// "Hi" becomes 03 00 00 00 48 69 00, seven bytes. An empty string is the zero count alone,
		// without a terminator.
		const int32 Num = int32(strlen(S));
		if (Num == 0)
			return I32(0);
		return I32(Num + 1).Raw(S, Num).U8(0);
	}
	FBytes& Header()
	{
		// The header takes 43 bytes: 4 for the magic, 8 for two int32 values, 10 for the engine
		// numbers and 21 for the branch string. A body count written next therefore starts at byte
		// 43.
		Raw("GVAS", 4).I32(522).I32(1009);
		return U16(5).U16(3).U16(2).I32(29314046).Str("++Dormik+StandIn");
	}
};

class FSaveFilesTest : public FQVLTest
{
protected:
	UQVLTestBlob* Blob(const char* Text, int32 Number)
	{
		UQVLTestBlob* Object = NewObject<UQVLTestBlob>(Save);
		Object->Text = Text;
		Object->Number = Number;
		return Object;
	}
	bool WriteBlob(const FString& SaveName, const char* Text, int32 Number)
	{
		return Save->SaveObjectToFile(SaveName, Blob(Text, Number));
	}
	// Reads the file back into a fresh object; answers the read and the values.
	bool ReadBlob(const FString& SaveName, FString* Text = nullptr, int32* Number = nullptr)
	{
		// The values are copied out even when the read fails, so a caller can check that a refused
		// file left the object at its defaults.
		UQVLTestBlob* Object = NewObject<UQVLTestBlob>(Save);
		const bool bRead = Save->LoadSaveFile(DATA_Object, SaveName, Object, false);
		if (Text)
			*Text = Object->Text;
		if (Number)
			*Number = Object->Number;
		return bRead;
	}
};
} // namespace

TEST_F(FSaveFilesTest, ConsoleObjectFileGoldenBytes)
{
	UseConsole();
	StartGame();
	ASSERT_TRUE(WriteBlob("MySaveGame_Slot", "Hi", 7));
	FBytes Body;
	// The text takes 7 bytes and the number 4, so the body count in front of them is 11. Swapping
	// the two fields would break existing files.
	Body.Str("Hi").I32(7);
	FBytes Expected;
	Expected.Header().I32(Body.B.Num());
	Expected.B.Append(Body.B);
	// The trailer follows the counted body: plugin version first, then game version.
	Expected.Str("QVL_170").Str("SAVEGAME_1000");
	EXPECT_EQ(Stored("MySaveGame_Slot"), Expected.B);

	FString Text;
	int32 Number = 0;
	EXPECT_TRUE(ReadBlob("MySaveGame_Slot", &Text, &Number));
	EXPECT_EQ(Text.Str(), "Hi");
	EXPECT_EQ(Number, 7);
}

TEST_F(FSaveFilesTest, GameVersionIsSignedDecimal)
{
	StartGame();
	// The unsigned setting is printed as an int32, so values from 2147483648 upwards wrap:
	// 4294967295 becomes -1.
	const TPair<uint32, const char*> Cases[] = {{1000u, "SAVEGAME_1000"},
	                                            {0u, "SAVEGAME_0"},
	                                            {2147483648u, "SAVEGAME_-2147483648"},
	                                            {4294967295u, "SAVEGAME_-1"}};
	for (const auto& [Version, Expected] : Cases)
	{
		Settings()->SaveGameVersion = Version;
		EXPECT_EQ(Save->MakeSaveVersionInfo().GameVersion.Str(), Expected);
		EXPECT_EQ(Save->MakeSaveVersionInfo().PluginVersion.Str(), "QVL_170");
	}
	// A read with versions takes them from the trailer; one without leaves them.
	UseConsole();
	Settings()->SaveGameVersion = 4294967295u;
	ASSERT_TRUE(WriteBlob("V", "x", 1));
	// No object is passed, yet the read must still get past the body to the versions behind it.
	EXPECT_TRUE(Save->LoadSaveFile(DATA_Object, "V", nullptr, true));
	EXPECT_EQ(Save->LoadedGameVersion.Str(), "SAVEGAME_-1");
	EXPECT_EQ(Save->LoadedPluginVersion.Str(), "QVL_170");
	// No file holds this text, so finding it afterwards proves that the field was not written.
	Save->LoadedGameVersion = "kept";
	EXPECT_TRUE(Save->LoadSaveFile(DATA_Object, "V", nullptr, false));
	EXPECT_EQ(Save->LoadedGameVersion.Str(), "kept");
}

TEST_F(FSaveFilesTest, DesktopFilesAreCompressedAndReadBack)
{
	StartGame();
	ASSERT_TRUE(WriteBlob("MySaveGame/Slot", "Desktop", 42));
	const TArray<uint8> Compressed = Stored("MySaveGame/Slot");
	ASSERT_FALSE(Compressed.IsEmpty());
	EXPECT_NE(FString((const char*)Compressed.GetData(), 4).Str(), "GVAS");

	// After decompression: [int32 N][N bytes], the buffer starting with the magic.
	FArchiveLoadCompressedProxy Decompressor(Compressed, NAME_Oodle);
	TArray<uint8> Buffer;
	Decompressor << Buffer;
	ASSERT_FALSE(Decompressor.IsError());
	ASSERT_GE(Buffer.Num(), 4);
	EXPECT_EQ(FString((const char*)Buffer.GetData(), 4).Str(), "GVAS");
	// The position equals the total size, so nothing follows the array in the stream.
	EXPECT_EQ(Decompressor.Tell(), Decompressor.TotalSize());

	FString Text;
	int32 Number = 0;
	EXPECT_TRUE(ReadBlob("MySaveGame/Slot", &Text, &Number));
	EXPECT_EQ(Text.Str(), "Desktop");
	EXPECT_EQ(Number, 42);

	// One flipped byte anywhere in the stream: the read fails, nothing crashes.
	for (int32 I = 0; I < Compressed.Num(); ++I)
	{
		TArray<uint8> Damaged = Compressed;
		// XOR with a non-zero value changes the byte whatever it was, and each round starts from
		// an intact copy, so exactly one byte differs.
		Damaged[I] ^= 0x5A;
		ASSERT_TRUE(Put("Damaged", Damaged));
		FString DamagedText;
		int32 DamagedNumber = 0;
		if (ReadBlob("Damaged", &DamagedText, &DamagedNumber))
		{
			EXPECT_TRUE(DamagedText == "Desktop" && DamagedNumber == 42) << "byte " << I; // a byte the codec ignores
		}
	}
}

TEST_F(FSaveFilesTest, FailedWritesLeaveFileAndBackupUntouched)
{
	Settings()->bAutoBackup = true;
	StartGame();
	ASSERT_TRUE(WriteBlob("S/Level", "first", 1));
	// The second write turns the first file into the backup, so both copies exist and differ
	// before the failure.
	ASSERT_TRUE(WriteBlob("S/Level", "second", 2));
	const TArray<uint8> File = Stored("S/Level");
	const TArray<uint8> Backup = Stored("S_bak0/Level");
	ASSERT_FALSE(Backup.IsEmpty());

	// RegisterFormat hands back the codec it replaces, which must be registered again before
	// anything else is compressed. The check in between is an EXPECT, because a failing ASSERT
	// would leave the test with the broken codec still in place.
	std::shared_ptr<ICompressionFormat> Real = FCompression::RegisterFormat(std::make_shared<FFailingCodec>());
	EXPECT_FALSE(WriteBlob("S/Level", "third", 3));
	FCompression::RegisterFormat(Real);
	EXPECT_EQ(Stored("S/Level"), File);
	EXPECT_EQ(Stored("S_bak0/Level"), Backup);

	// The console store refuses the file itself after the backup went through: the backup is put back.
	UseConsole();
	ASSERT_TRUE(WriteBlob("S_Level", "first", 1));
	ASSERT_TRUE(WriteBlob("S_Level", "second", 2));
	const TArray<uint8> ConsoleFile = Stored("S_Level");
	const TArray<uint8> ConsoleBackup = Stored("S_Level_bak0");
	// The failure is tied to this exact name, so the call that stores S_Level_bak0 is not
	// affected.
	Fake().FailNextCalls(ESaveGameCall::SaveGame, 1, "S_Level");
	EXPECT_FALSE(WriteBlob("S_Level", "third", 3));
	EXPECT_EQ(Stored("S_Level"), ConsoleFile);
	EXPECT_EQ(Stored("S_Level_bak0"), ConsoleBackup);

	// Without an earlier backup, a failed write leaves none behind.
	ASSERT_TRUE(Put("T_Level", ConsoleFile));
	Fake().FailNextCalls(ESaveGameCall::SaveGame, 1, "T_Level");
	EXPECT_FALSE(WriteBlob("T_Level", "x", 1));
	EXPECT_FALSE(Exists("T_Level_bak0"));
	EXPECT_EQ(Stored("T_Level"), ConsoleFile);
}

TEST_F(FSaveFilesTest, BackupCopiesOnlyValidOldFiles)
{
	struct FCase
	{
		const char* Label;
		bool bAutoBackup;
		int32 OldSize; // -1: no old file, -2: a valid file
		bool bZeros;
		bool bBackupExpected;
	};
	const FCase Cases[] = {
	    {"valid", true, -2, false, true},    {"valid, off", false, -2, false, false},
	    {"16 zeros", true, 16, true, false}, {"15 bytes", true, 15, false, false},
	    {"empty", true, 0, false, false},    {"missing", true, -1, false, false},
	};
	for (const bool bConsole : {false, true})
	{
		if (bConsole)
			UseConsole();
		StartGame();
		for (const FCase& C : Cases)
		{
			Settings()->bAutoBackup = C.bAutoBackup;
			// The index of the case gives every case its own file, such as D/0 or C_0, so no
			// backup from one case can satisfy another.
			const FString Name = FString(bConsole ? "C_" : "D/") + FString::FromInt(int32(&C - Cases));
			const FString BackupName = Save->GetBackupFileName(Name);
			if (C.OldSize == -2)
				ASSERT_TRUE(WriteBlob(Name, "old", 1));
			else if (C.OldSize >= 0)
			{
				TArray<uint8> Old;
				Old.SetNum(C.OldSize);
				// The bytes run from 1 to 15, so the 15-byte file is turned down for its length
				// and not for being zero.
				for (int32 I = 0; I < C.OldSize; ++I)
					Old[I] = C.bZeros ? 0 : uint8(I + 1);
				ASSERT_TRUE(Put(Name, Old));
			}
			const TArray<uint8> OldBytes = Stored(Name);
			ASSERT_TRUE(WriteBlob(Name, "new", 2)) << C.Label;
			EXPECT_EQ(Exists(BackupName), C.bBackupExpected) << C.Label;
			if (C.bBackupExpected)
			{
				EXPECT_EQ(Stored(BackupName), OldBytes) << C.Label;
			}
			// One generation: the next write replaces the backup with the previous file.
			const TArray<uint8> Second = Stored(Name);
			ASSERT_TRUE(WriteBlob(Name, "newer", 3));
			if (C.bAutoBackup)
			{
				EXPECT_EQ(Stored(BackupName), Second) << C.Label;
			}
		}
	}
	// A failing backup store does not stop the write.
	Settings()->bAutoBackup = true;
	// The loop ended on the console store, where C_0 is a valid file from the first case, so a
	// backup is attempted here and its failure is really met.
	Fake().FailNextCalls(ESaveGameCall::SaveGame, 1, "C_0_bak0");
	EXPECT_TRUE(WriteBlob("C_0", "despite", 4));
	FString Text;
	EXPECT_TRUE(ReadBlob("C_0", &Text));
	EXPECT_EQ(Text.Str(), "despite");
}

TEST_F(FSaveFilesTest, ValidFileTest)
{
	StartGame();
	struct FCase
	{
		const char* Label;
		TArray<uint8> Bytes;
		bool bValid;
	};
	// Valid has no magic, so the test depends on length and leading bytes and not on a header.
	// ZerosThenData is 56 bytes long and holds data, yet its first 16 zeros make it invalid.
	TArray<uint8> Zeros16(16, 0), Zeros24(24, 0), ZerosThenData(16, 0), Fifteen(15, 1), Valid(40, 3);
	ZerosThenData.Append(Valid);
	const FCase Cases[] = {
	    {"empty", {}, false},
	    {"15 bytes", Fifteen, false},
	    {"16 zeros", Zeros16, false},
	    // An empty headerless level of an old build also starts with zeros: judged invalid, as before.
	    {"24 zeros", Zeros24, false},
	    {"16 zeros then data", ZerosThenData, false},
	    {"valid", Valid, true},
	};
	for (const bool bConsole : {false, true})
	{
		if (bConsole)
			UseConsole();
		EXPECT_FALSE(Save->IsValidSaveFile("Missing"));
		for (const FCase& C : Cases)
		{
			ASSERT_TRUE(Put(C.Label, C.Bytes));
			EXPECT_EQ(Save->IsValidSaveFile(C.Label), C.bValid) << C.Label << (bConsole ? " console" : " desktop");
		}
	}
}

TEST_F(FSaveFilesTest, HeaderlessFilesReadWithTheMigratedVersion)
{
	UseConsole();
	StartGame();
	// No magic: the body starts at byte 0.
	FBytes Body;
	Body.Str("Hi").I32(5);
	FBytes File;
	// Only the count, 11, and the body are stored, with no trailer. Such a file still reads as
	// true, while one with a header fails once its trailer is cut off.
	File.I32(Body.B.Num());
	File.B.Append(Body.B);
	ASSERT_TRUE(Put("Old", File.B));
	const TPair<EOldPackageEngine, int32> Cases[] = {{EN_UE40, 555}, {EN_UE50, 1009}, {EN_UE54, 1012}};
	for (const auto& [Setting, Number] : Cases)
	{
		Settings()->MigratedSaveEngineVersion = Setting;
		TArray<uint8> Bytes = File.B;
		FMemoryReader Reader(Bytes);
		const FQVLFileVersions Versions = Save->ReadFileHeader(Reader);
		// The reader must stand at byte 0 afterwards, because the body count is there. Four bytes
		// further on, the string length 3 would be taken for the body count.
		EXPECT_EQ(Reader.Tell(), 0);
		EXPECT_EQ(Versions.Package, (FPackageFileVersion{Number, Number}));
		EXPECT_EQ(Reader.UEVer(), (FPackageFileVersion{Number, Number}));
		// A file without a header names no engine, so the default version is returned.
		EXPECT_EQ(Versions.Engine, FEngineVersion());
		FString Text;
		int32 Value = 0;
		EXPECT_TRUE(ReadBlob("Old", &Text, &Value));
		EXPECT_EQ(Text.Str(), "Hi");
		EXPECT_EQ(Value, 5);
	}
}

TEST_F(FSaveFilesTest, ObjectReadsLeaveTheRestoreVersionsAlone)
{
	UseConsole();
	StartGame();
	FBytes Body;
	Body.Str("Hi").I32(5);
	FBytes File;
	File.I32(Body.B.Num());
	File.B.Append(Body.B);
	ASSERT_TRUE(Put("Old", File.B));
	Settings()->MigratedSaveEngineVersion = EN_UE40;
	// Neither these numbers nor the 9 below can come from the file or the setting. If the read
	// leaked its versions, 555 would appear here.
	const FPackageFileVersion Before{1, 2};
	Save->LoadedPackageVersion = Before;
	Save->LoadedEngineVersion.Major = 9;
	EXPECT_TRUE(ReadBlob("Old"));
	EXPECT_EQ(Save->LoadedPackageVersion, Before);
	EXPECT_EQ(Save->LoadedEngineVersion.Major, 9);
}

TEST_F(FSaveFilesTest, DamagedFilesReadAsFalse)
{
	UseConsole();
	StartGame();
	ASSERT_TRUE(WriteBlob("Good", "Hello", 3));
	// By the golden layout this is 91 bytes: 43 for the header, 4 for the count, 14 for the body
	// and 30 for the trailer. The loop tries lengths 0 to 90.
	const TArray<uint8> Whole = Stored("Good");
	// Cut anywhere, inside the trailer too: false at every length, and the object keeps its defaults.
	for (int32 Length = 0; Length < Whole.Num(); ++Length)
	{
		TArray<uint8> Cut(Whole.begin(), Whole.begin() + Length);
		ASSERT_TRUE(Put("Cut", Cut));
		// These start values differ from the class defaults, so the checks below see what the
		// object really holds. It must show defaults even when the whole body was present and only
		// the trailer was short.
		FString Text = "unread";
		int32 Number = -1;
		EXPECT_FALSE(ReadBlob("Cut", &Text, &Number)) << Length;
		EXPECT_EQ(Text, FString()) << Length;
		EXPECT_EQ(Number, 0) << Length;
		EXPECT_FALSE(Save->LoadSaveFile(DATA_Object, "Cut", nullptr, true)) << Length;
	}
	// Bytes after the trailer: the file is not whole either.
	TArray<uint8> Longer = Whole;
	Longer.Add(0);
	ASSERT_TRUE(Put("Longer", Longer));
	EXPECT_FALSE(ReadBlob("Longer"));
	// A huge count in the body, the object's string and the trailer: refused before anything is allocated.
	FBytes Huge;
	Huge.Header().I32(0x7FFFFFF0);
	ASSERT_TRUE(Put("Huge", Huge.B));
	EXPECT_FALSE(ReadBlob("Huge"));
	FBytes HugeString;
	// The body count 8 matches the two int32 values after it, so the bad number is the string
	// count inside the body.
	HugeString.Header().I32(8).I32(0x7FFFFFF0).I32(0);
	ASSERT_TRUE(Put("HugeString", HugeString.B));
	EXPECT_FALSE(ReadBlob("HugeString"));
	FBytes NegativeString;
	// A negative count marks a wide string in Unreal, and INT32_MIN has no positive int32
	// counterpart, so negating it would overflow.
	NegativeString.Header().I32(8).I32(INT32_MIN).I32(0);
	ASSERT_TRUE(Put("NegativeString", NegativeString.B));
	EXPECT_FALSE(ReadBlob("NegativeString"));
}

TEST_F(FSaveFilesTest, ReadOnlyTargetIsMadeWritable)
{
	StartGame();
	ASSERT_TRUE(WriteBlob("RO/Slot", "a", 1));
	const FString Path = UQVLObject::GetSaveFilePath("RO/Slot");
	ASSERT_TRUE(IPlatformFile::GetPlatformPhysical().SetReadOnly(Path, true));
	struct stat Info = {};
	ASSERT_EQ(stat(*Path, &Info), 0);
	// The write bits of owner, group and others must all be clear first, or the write below would
	// prove nothing.
	ASSERT_EQ(Info.st_mode & 0222, 0u);
	EXPECT_TRUE(WriteBlob("RO/Slot", "b", 2));
	ASSERT_EQ(stat(*Path, &Info), 0);
	// A privileged process can write to a read-only file, so the mode is checked as well as the
	// result of the write.
	EXPECT_NE(Info.st_mode & S_IWUSR, 0u);
	FString Text;
	EXPECT_TRUE(ReadBlob("RO/Slot", &Text));
	EXPECT_EQ(Text.Str(), "b");
}

TEST_F(FSaveFilesTest, ObjectFileLoaders)
{
	UseConsole();
	StartGame();
	ASSERT_TRUE(WriteBlob("Info_Slot", "stored", 9));
	UQVLInfoSaveGame* Loaded = Save->LoadSlotInfoObject("Info_Slot", "/Script/QuorvelTests.QVLTestBlob");
	ASSERT_NE(Loaded, nullptr);
	EXPECT_EQ(Loaded->GetOuter(), Save);
	EXPECT_EQ(static_cast<UQVLTestBlob*>(Loaded)->Text.Str(), "stored");
	// A missing file gives an object with the class defaults; bad class paths or names give none.
	UQVLInfoSaveGame* Fresh = Save->LoadSlotInfoObject("Nothing_Slot", "/Script/QuorvelTests.QVLTestBlob");
	ASSERT_NE(Fresh, nullptr);
	EXPECT_TRUE(static_cast<UQVLTestBlob*>(Fresh)->Text.IsEmpty());
	// This class exists but is not an info save class, so the loader refuses it. The custom loader
	// below accepts the same path.
	EXPECT_EQ(Save->LoadSlotInfoObject("Info_Slot", "/Script/Quorvel.QVLCustomSaveGame"), nullptr);
	EXPECT_EQ(Save->LoadSlotInfoObject("Info_Slot", "/Script/Quorvel.NoSuchClass"), nullptr);
	EXPECT_EQ(Save->LoadSlotInfoObject("", "/Script/Quorvel.QVLInfoSaveGame"), nullptr);
	EXPECT_EQ(Save->LoadSlotInfoObject("Info_Slot", ""), nullptr);
	EXPECT_NE(Save->LoadCustomSaveObject("Info_Slot", "/Script/Quorvel.QVLCustomSaveGame"), nullptr);
	EXPECT_FALSE(Save->SaveObjectToFile("X_Slot", nullptr));
}
