// Fuzz target over every reader of the save files: the bare level, level-stack, player and player-stack bodies, and
// whole level, player and slot-information files read through the subsystem (header, compressed or flat buffer,
// body, trailer). Any input must read without a crash, and a damaged one must end in a false read rather than
// allocate what its counts announce (run it with a malloc limit).
//
// Input: one options byte, then the payload.
//   bits 0-1  what the payload is: 0 bare bodies, 1 level file, 2 player file, 3 slot-information file
//   bits 2-3  the multi-level saving form the subsystem reads with
//   bit 4     bare bodies: 32-bit floats (an old package version); files: stored compressed (desktop method)
//   bit 5     files: the payload is the file buffer, compressed here as a save would; else the stored bytes as given
//   bit 6     persistent player and game mode
//   bit 7     the file kinds games add; bits 0-1 then say which: 0 a custom save file read into a class with struct,
//             array and map members, 1 a raw-object record (the payload is its bytes) read through LoadRawObject,
//             2 a custom player file read into a live player, 3 the file check over the kind bits 2-3 name (0 custom
//             save, 1 custom player file, 2 slot information, 3 level file)
//
// Seeds: run once with -write_seeds=DIR to write files the public API saves (every form, both methods) into DIR.
#include "Core/ArchiveSaveCompressedProxy.h"
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "Core/Paths.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "Framework/ConsoleSaveGameSystemFake.h"
#include "Framework/PlatformFeaturesModule.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "QVLActorSaveInterface.h"
#include "QVLObject.h"
#include "QVLSaveGames.h"
#include "QVLSaveRecords.h"
#include "Serialization/ObjectAndNameAsStringProxyArchive.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

// What the game-side kinds are read into.
struct FFuzzEntry
{
	int32 Count = 0;
	FString Label;
	TArray<float> Weights;
};
DECLARE_STRUCT(FFuzzEntry, QuorvelFuzz)

void RegisterStructMembers(TStructBuilder<FFuzzEntry>& B)
{
	B.Property("Count", &FFuzzEntry::Count);
	B.Property("Label", &FFuzzEntry::Label);
	B.Property("Weights", &FFuzzEntry::Weights);
}

class UFuzzCustomSave : public UQVLCustomSaveGame
{
	DECLARE_CLASS(UFuzzCustomSave, UQVLCustomSaveGame)
	static void RegisterReflection(TClassBuilder<UFuzzCustomSave>& B)
	{
		B.Property("Entry", &ThisClass::Entry);
		B.Property("Entries", &ThisClass::Entries);
		B.Property("Keys", &ThisClass::Keys);
		B.Property("Names", &ThisClass::Names);
	}
	UFuzzCustomSave() { SaveGameName = "FuzzCustom"; }
	FFuzzEntry Entry;
	TArray<FFuzzEntry> Entries;
	TMap<FString, int32> Keys;
	TArray<FName> Names;
};

class UFuzzNote : public UObject
{
	DECLARE_CLASS(UFuzzNote, UObject)
	static void RegisterReflection(TClassBuilder<UFuzzNote>& B)
	{
		B.Property("Entry", &ThisClass::Entry, CPF_SaveGame);
		B.Property("Lines", &ThisClass::Lines, CPF_SaveGame);
	}
	FFuzzEntry Entry;
	TArray<FString> Lines;
};

#define QVL_FUZZ_SAVED(Class, Base)                                                                                    \
	class Class : public Base, public IQVLActorSaveInterface                                                           \
	{                                                                                                                  \
		DECLARE_CLASS(Class, Base)                                                                                     \
		static void RegisterReflection(TClassBuilder<Class>& B)                                                        \
		{                                                                                                              \
			B.Interface<IQVLActorSaveInterface>();                                                                     \
			B.Property("Entry", &ThisClass::Entry, CPF_SaveGame);                                                      \
		}                                                                                                              \
		FFuzzEntry Entry;                                                                                              \
	};
QVL_FUZZ_SAVED(AFuzzGameMode, AGameModeBase)
QVL_FUZZ_SAVED(AFuzzController, APlayerController)
QVL_FUZZ_SAVED(AFuzzPawn, APawn)

IMPLEMENT_CLASS(UFuzzCustomSave, QuorvelFuzz)
IMPLEMENT_CLASS(UFuzzNote, QuorvelFuzz)
IMPLEMENT_CLASS(AFuzzGameMode, QuorvelFuzz)
IMPLEMENT_CLASS(AFuzzController, QuorvelFuzz)
IMPLEMENT_CLASS(AFuzzPawn, QuorvelFuzz)

namespace
{
enum EPayload : uint8
{
	Bodies = 0,
	LevelFile = 1,
	PlayerFile = 2,
	SlotFile = 3,
};
constexpr uint8 NarrowFloats = 1 << 4;
constexpr uint8 Compressed = 1 << 4;
constexpr uint8 CompressHere = 1 << 5;
constexpr uint8 Persistent = 1 << 6;
constexpr uint8 GameKinds = 1 << 7;

enum EGameKind : uint8
{
	CustomSave = 0,
	RawRecord = 1,
	CustomPlayer = 2,
	Check = 3,
};
const FString CustomPlayerName = "Checkpoint1";
const FString RawId = "Notes";

const FString FileName = "Fuzz_File";

UQVLObject* Save = nullptr;
UQVLInfoSaveGame* Info = nullptr;
// The live player and game mode the game-side kinds are read into, and the raw object.
UGameInstance* Game = nullptr;
UWorld* World = nullptr;
AFuzzGameMode* Mode = nullptr;
AFuzzController* Controller = nullptr;
UFuzzNote* Note = nullptr;
int32 Runs = 0;
std::string ProjectDir;

UQVLPluginSettings* Settings()
{
	return GetMutableDefault<UQVLPluginSettings>();
}

FConsoleSaveGameSystemFake& Store()
{
	return IPlatformFeaturesModule::Get().GetConsoleSaveGameFake();
}

void ApplyOptions(uint8 Options)
{
	UQVLPluginSettings* S = Settings();
	S->MultiLevelSaving = EMultiLevelSaveMethod((Options >> 2) & 3);
	S->FileSaveMethod = (Options & Compressed) ? FM_Desktop : FM_Console;
	S->bPersistentPlayer = S->bPersistentGameMode = (Options & Persistent) != 0;
}

template <typename T>
void ReadBody(const TArray<uint8>& Bytes, FPackageFileVersion Version)
{
	FMemoryReader Reader(Bytes);
	Reader.SetUEVer(Version);
	T Record;
	Reader << Record;
}

// The stored bytes of a desktop file whose uncompressed buffer is Buffer.
TArray<uint8> CompressAsSaved(const TArray<uint8>& Buffer)
{
	TArray<uint8> Out;
	FArchiveSaveCompressedProxy Compressor(Out, NAME_Oodle, COMPRESS_NoFlags);
	TArray<uint8> Copy = Buffer;
	Compressor << Copy;
	Compressor.Flush();
	return Compressor.IsError() ? TArray<uint8>() : Out;
}

// True when the file read as a whole: the body and the trailer.
bool ReadFile(uint8 Options, const TArray<uint8>& Payload)
{
	ApplyOptions(Options);
	const bool bCompressHere = (Options & Compressed) && (Options & CompressHere);
	Store().Reset();
	Store().SaveGame(false, FileName, 0, bCompressHere ? CompressAsSaved(Payload) : Payload);
	// Every run starts from the same held state, so an input reads the same way each time.
	Save->ResetSaveState();
	switch (EPayload(Options & 3))
	{
	case LevelFile:
		return Save->LoadSaveFile(DATA_Level, FileName, nullptr, true);
	case PlayerFile:
		return Save->LoadSaveFile(DATA_Player, FileName, nullptr, true);
	case SlotFile:
		// What the slot-information loader does into a fresh object, with the trailer read too.
		Info->SlotInfo = FSaveSlotInfo();
		return Save->LoadSaveFile(DATA_Object, FileName, Info, true);
	default:
		return false;
	}
}

FString CustomSaveName()
{
	return Save->MakeCustomFileName(false, FString(), "FuzzCustom");
}

// The game-side kinds, read as games read them, in the world. True when the read succeeded.
bool ReadGameKindInWorld(uint8 Options, const TArray<uint8>& Payload);

bool ReadGameKind(uint8 Options, const TArray<uint8>& Payload)
{
	Game->SetWorld(World);
	const bool bRead = ReadGameKindInWorld(Options, Payload);
	Game->SetWorld(nullptr);
	return bRead;
}

bool ReadGameKindInWorld(uint8 Options, const TArray<uint8>& Payload)
{
	// Bits 2-3 name the kind a check reads; the files are of the single-level form.
	ApplyOptions(Options & ~uint8(3 << 2));
	const bool bCompressHere = (Options & Compressed) && (Options & CompressHere);
	const TArray<uint8> Stored = bCompressHere ? CompressAsSaved(Payload) : Payload;
	Store().Reset();
	Save->ResetSaveState();
	Save->CachedCustomSaves.Empty();
	// Objects read into are made per run; the collector takes them now and then.
	if (++Runs % 512 == 0)
		CollectGarbage();
	switch (EGameKind(Options & 3))
	{
	case CustomSave:
		Store().SaveGame(false, CustomSaveName(), 0, Stored);
		return Save->LoadCustomSaveObject(CustomSaveName(), UFuzzCustomSave::StaticClass()->GetPathName()) != nullptr;
	case RawRecord:
	{
		// The payload as the bytes of a raw-object record held for the game mode.
		FComponentSaveData Record;
		Record.Name = EncodeNameBytes(RawId + "@raw");
		Record.Data = Payload;
		Save->SavedGameMode.Components.Add(Record);
		Note->Entry = FFuzzEntry();
		Note->Lines.Empty();
		return Save->LoadRawObject(Mode, FRawObjectSaveData{Note, RawId}) == Note;
	}
	case CustomPlayer:
		Store().SaveGame(false, Save->MakeCustomPlayerFileName(CustomPlayerName), 0, Stored);
		return Save->LoadPlayerActorsCustom(Controller, CustomPlayerName);
	case Check:
	default:
	{
		const uint8 Kind = (Options >> 2) & 3;
		const FString Name = Kind == 0   ? CustomSaveName()
		                     : Kind == 1 ? Save->MakeCustomPlayerFileName(CustomPlayerName)
		                     : Kind == 2 ? Save->MakeSlotFileName(FString(), "Slot")
		                                 : Save->MakeSlotFileName(FString(), "Level");
		const EDataLoadType Type = Kind == 1 ? DATA_Player : Kind == 3 ? DATA_Level : DATA_Object;
		Store().SaveGame(false, Name, 0, Stored);
		return Save->CheckSaveFile(Type, Name, (Options & Persistent) != 0);
	}
	}
}

// Records of every kind, with names the subsystem treats specially ("None" is the level of a world-less subsystem).
FLevelArchive MakeLevel(FName Level)
{
	FLevelArchive A;
	A.Level = Level;
	for (const uint8 Type : {AT_Placed, AT_Runtime, AT_Persistent, AT_Destroyed})
	{
		FActorSaveData& R = A.Actors.AddDefaulted_GetRef();
		R.Name = EncodeNameBytes("MyMap_Actor" + FString::FromInt(Type));
		if (Type == AT_Runtime || Type == AT_Persistent)
			R.Class = EncodeNameBytes("/Script/Game.Chest");
		R.Type = Type;
		R.Transform.SetTranslation(FVector(1.0, 2.0, 3.0));
		R.SaveData.Data = {1, 2, 3, 4};
		FComponentSaveData& C = R.SaveData.Components.AddDefaulted_GetRef();
		C.Name = EncodeNameBytes("Part");
		C.Data = {5, 6};
	}
	FLevelScriptSaveData& Script = A.Scripts.AddDefaulted_GetRef();
	Script.Name = "MyMap";
	Script.SaveData.Data = {7};
	A.GameMode.Data = {8};
	A.GameState.Data = {9};
	return A;
}

FPlayerArchive MakePlayer(FName Level)
{
	FPlayerArchive P;
	P.Level = Level;
	P.Controller.Rotation = FRotator(10.0, 20.0, 0.0);
	P.Controller.SaveData.Data = {1};
	P.Pawn.Position = FVector(100.0, 200.0, 300.0);
	P.Pawn.Rotation = FRotator(0.0, 90.0, 0.0);
	P.Pawn.SaveData.Data = {2};
	P.Pawn.SaveData.Components.AddDefaulted_GetRef().Name = EncodeNameBytes("Camera");
	P.PlayerState.Data = {3};
	return P;
}

template <typename T>
TArray<uint8> BodyOf(T Record)
{
	FBufferArchive Body(true);
	Body << Record;
	return std::move(static_cast<TArray<uint8>&>(Body));
}

bool WriteSeed(const std::string& Dir, const std::string& Name, uint8 Options, const TArray<uint8>& Bytes)
{
	std::ofstream Out(Dir + "/" + Name, std::ios::binary);
	Out.put(char(Options));
	Out.write(reinterpret_cast<const char*>(Bytes.GetData()), Bytes.Num());
	return bool(Out);
}

// A file stored through the subsystem's own save (header written here, trailer and compression by the save), in
// three seeds: the console file, the desktop file as stored, and the desktop file's buffer for compressing here.
// Each must read back whole, so the seeds follow the format wherever it goes.
bool WriteFileSeeds(const std::string& Dir, const std::string& Name, uint8 Options,
                    const std::function<void(FArchive&)>& Body)
{
	bool bOk = true;
	for (const uint8 Method : {uint8(0), Compressed})
	{
		ApplyOptions(Options | Method);
		FBufferArchive Buffer(true);
		Save->WriteFileHeader(Buffer);
		Body(Buffer);
		Store().Reset();
		TArray<uint8> Stored;
		if (!Save->SaveBufferToFile(Buffer, FileName) || !Store().PeekSave(FileName, Stored))
			return false;
		const std::string Suffix = Method ? "-desktop" : "-console";
		bOk &= WriteSeed(Dir, Name + Suffix, Options | Method, Stored) && ReadFile(Options | Method, Stored);
		if (!Method)
			bOk &= WriteSeed(Dir, Name + "-buffer", Options | Compressed | CompressHere, Stored) &&
			       ReadFile(Options | Compressed | CompressHere, Stored);
	}
	if (!bOk)
		std::fprintf(stderr, "seed %s does not read back\n", Name.c_str());
	return bOk;
}

template <typename T>
std::function<void(FArchive&)> Writes(const T& Record)
{
	return [Copy = Record](FArchive& Ar) mutable { Ar << Copy; };
}

// Seeds of the game-side kinds, written through the public API and read back by the target's own paths.
bool WriteGameSeeds(const std::string& Dir)
{
	Game->SetWorld(World);
	struct FLeaveWorld
	{
		~FLeaveWorld() { Game->SetWorld(nullptr); }
	} LeaveWorld;
	bool bOk = true;
	const auto Note = [&bOk](const char* Seed, bool bGood)
	{
		if (!bGood)
			std::fprintf(stderr, "seed %s does not read back\n", Seed);
		bOk &= bGood;
	};
	for (const uint8 Method : {uint8(0), Compressed})
	{
		const std::string Suffix = Method ? "-desktop" : "-console";
		ApplyOptions(Method);
		Store().Reset();
		UFuzzCustomSave* Custom = NewObject<UFuzzCustomSave>(GetTransientPackage());
		Custom->Entry = {3, "Three", {0.5f, 1.5f}};
		Custom->Entries = {{1, "One", {}}, {2, "Two", {2.0f}}};
		Custom->Keys.Add("Door", 4);
		Custom->Names = {"North", "South"};
		TArray<uint8> Stored;
		Note("custom-save (written)", Save->SaveCustomObject(Custom) && Store().PeekSave(CustomSaveName(), Stored));
		Note("custom-save", WriteSeed(Dir, "custom-save" + Suffix, GameKinds | CustomSave | Method, Stored) &&
		                        ReadGameKindInWorld(GameKinds | CustomSave | Method, Stored));
		Note("check-custom-save", WriteSeed(Dir, "check-custom-save" + Suffix, GameKinds | Check | Method, Stored) &&
		                              ReadGameKindInWorld(GameKinds | Check | Method, Stored));
		Store().Reset();
		Controller->Entry = {7, "Seven", {7.0f}};
		Note("custom-player (written)", Save->SavePlayerActorsCustom(Controller, CustomPlayerName) &&
		                                    Store().PeekSave(Save->MakeCustomPlayerFileName(CustomPlayerName), Stored));
		Note("custom-player", WriteSeed(Dir, "custom-player" + Suffix, GameKinds | CustomPlayer | Method, Stored) &&
		                          ReadGameKindInWorld(GameKinds | CustomPlayer | Method, Stored));
		Note("check-custom-player",
		     WriteSeed(Dir, "check-custom-player" + Suffix, GameKinds | Check | (1 << 2) | Method, Stored) &&
		         ReadGameKindInWorld(GameKinds | Check | (1 << 2) | Method, Stored));
	}
	UFuzzNote* Written = NewObject<UFuzzNote>(GetTransientPackage());
	Written->Entry = {5, "Five", {5.0f}};
	Written->Lines = {"first", "second"};
	TArray<uint8> Bytes;
	// As SaveRawObject writes them.
	UQVLObject::MarkObjectStructProperties(Written);
	Save->SerializeObjectToBytes(Written, Bytes);
	Note("raw-record", WriteSeed(Dir, "raw-record", GameKinds | RawRecord, Bytes) &&
	                       ReadGameKindInWorld(GameKinds | RawRecord, Bytes) && ::Note->Lines.Num() == 2);
	return bOk;
}

int WriteSeeds(const std::string& Dir)
{
	std::filesystem::create_directories(Dir);
	const FName Here = NAME_None;
	FLevelStackArchive Stack;
	Stack.Archives = {MakeLevel(Here), MakeLevel("/Game/Maps/Other")};
	FLevelArchive Kept = MakeLevel("VirtualPersistentActorLevel");
	Kept.GameMode = Kept.GameState = FGameObjectSaveData();
	Stack.Archives.Add(Kept);
	Stack.GameMode.Data = {4};
	FPlayerStackArchive Players;
	Players.Player = MakePlayer(Here);
	Players.LevelPositions.Add(
	    Here, FPlayerPositionArchive{FVector(1.0, 1.0, 1.0), FRotator(0.0, 45.0, 0.0), FRotator(5.0, 0.0, 0.0)});
	Players.LevelPositions.Add("/Game/Maps/Other", FPlayerPositionArchive());

	bool bOk = true;
	bOk &= WriteSeed(Dir, "bodies-level", Bodies, BodyOf(MakeLevel(Here)));
	bOk &= WriteSeed(Dir, "bodies-stack", Bodies, BodyOf(Stack));
	bOk &= WriteSeed(Dir, "bodies-player", Bodies, BodyOf(MakePlayer(Here)));
	bOk &= WriteSeed(Dir, "bodies-player-stack", Bodies, BodyOf(Players));
	// Single-level forms (disabled, stream) and stack forms (normal, full).
	for (const uint8 Form : {uint8(0 << 2), uint8(2 << 2)})
	{
		const std::string F = Form ? "-stream" : "";
		bOk &= WriteFileSeeds(Dir, "level" + F, LevelFile | Form, Writes(MakeLevel(Here)));
		bOk &= WriteFileSeeds(Dir, "level-other" + F, LevelFile | Form, Writes(MakeLevel("/Game/Maps/Other")));
		bOk &= WriteFileSeeds(Dir, "player" + F, PlayerFile | Form, Writes(MakePlayer(Here)));
	}
	for (const uint8 Form : {uint8(1 << 2), uint8(3 << 2)})
	{
		const std::string F = Form == (1 << 2) ? "-normal" : "-full";
		bOk &= WriteFileSeeds(Dir, "level-stack" + F, LevelFile | Form, Writes(Stack));
		bOk &= WriteFileSeeds(Dir, "player-stack" + F, PlayerFile | Form, Writes(Players));
	}
	UQVLInfoSaveGame* Slot = NewObject<UQVLInfoSaveGame>(GetTransientPackage());
	Slot->SlotInfo.Name = "MySaveGame";
	Slot->SlotInfo.TimeStamp = FDateTime(2024, 5, 6, 7, 8, 9);
	Slot->SlotInfo.Level = "MyMap";
	Slot->SlotInfo.Players = {"Ann", "Bob"};
	// The object body as the slot-information save writes it.
	TArray<uint8> ObjectBytes;
	{
		FMemoryWriter Writer(ObjectBytes, true);
		FObjectAndNameAsStringProxyArchive Ar(Writer, false);
		Slot->Serialize(Ar);
	}
	bOk &= WriteFileSeeds(Dir, "slot", SlotFile, Writes(ObjectBytes));
	bOk &= WriteGameSeeds(Dir);
	std::fprintf(stderr, "%s seeds in %s\n", bOk ? "wrote" : "FAILED to write", Dir.c_str());
	return bOk ? 0 : 1;
}

void RemoveProjectDir()
{
	std::error_code Ignored;
	std::filesystem::remove_all(ProjectDir, Ignored);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv)
{
	// A project folder of its own: the subsystem reads its user config from there. Files live in the in-memory
	// console store whichever method is set, so runs touch no disk.
	std::string Template = (std::filesystem::temp_directory_path() / "dormik-fuzz-XXXXXX").string();
	if (!::mkdtemp(Template.data()))
		std::abort();
	ProjectDir = Template;
	std::atexit(RemoveProjectDir);
	std::filesystem::create_directories(ProjectDir + "/Config");
	std::filesystem::create_directories(ProjectDir + "/Saved");
	FPaths::SetProjectDir(FString(ProjectDir + "/"));
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);

	Game = NewObject<UGameInstance>(GetTransientPackage());
	Game->AddToRoot();
	Game->Init();
	Save = Game->GetSubsystem<UQVLObject>();
	if (!Save)
		std::abort();
	// One slot-information object, reset before each read: a new one per run would only feed the collector.
	Info = NewObject<UQVLInfoSaveGame>(Save);
	Info->AddToRoot();
	// A world with a game mode and a possessed player, for raw objects and custom player files. It is the game
	// instance's world only while those kinds are read: the other kinds read as a subsystem without a world.
	UEngine::CreateEngine();
	World = UWorld::CreateWorld(EWorldType::Game, true, "FuzzMap");
	if (!World)
		std::abort();
	World->SetGameInstance(Game);
	World->InitializeActorsForPlay();
	World->BeginPlay();
	Mode = static_cast<AFuzzGameMode*>(World->SpawnActor(AFuzzGameMode::StaticClass()));
	World->SetGameMode(Mode);
	Controller = static_cast<AFuzzController*>(World->SpawnActor(AFuzzController::StaticClass()));
	Controller->Possess(static_cast<AFuzzPawn*>(World->SpawnActor(AFuzzPawn::StaticClass())));
	Note = NewObject<UFuzzNote>(Save);
	Note->AddToRoot();

	for (int I = 1; I < *Argc; ++I)
		if (std::strncmp((*Argv)[I], "-write_seeds=", 13) == 0)
			std::exit(WriteSeeds((*Argv)[I] + 13));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size < 1)
		return 0;
	const uint8 Options = Data[0];
	const TArray<uint8> Payload(Data + 1, Data + Size);
	if (Options & GameKinds)
	{
		ReadGameKind(Options, Payload);
		return 0;
	}
	if ((Options & 3) == Bodies)
	{
		const FPackageFileVersion Version =
		    (Options & NarrowFloats) ? FPackageFileVersion{522, 1003} : FPackageFileVersion{522, 1009};
		ReadBody<FLevelArchive>(Payload, Version);
		ReadBody<FLevelStackArchive>(Payload, Version);
		ReadBody<FPlayerArchive>(Payload, Version);
		ReadBody<FPlayerStackArchive>(Payload, Version);
		return 0;
	}
	ReadFile(Options, Payload);
	return 0;
}
