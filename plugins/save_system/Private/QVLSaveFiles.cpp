// The file layer: header, trailer, compression, backups, reading and object bytes.
#include "Core/ArchiveLoadCompressedProxy.h"
#include "Core/ArchiveSaveCompressedProxy.h"
#include "Core/FileManager.h"
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "Core/Paths.h"
#include "Core/PlatformFile.h"
#include "Engine/LevelScriptActor.h"
#include "Framework/PlatformFeaturesModule.h"
#include "GameFramework/Actor.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "Misc/ScopeLock.h"
#include "QVLObject.h"
#include "QVLSaveGameArchive.h"
#include "QVLSaveGames.h"

#include <cstring>

namespace
{
constexpr int32 SaveFileMagic = 0x53415647; // "GVAS"
constexpr const char* PluginVersion = "170";

ISaveGameSystem& Store()
{
	return *IPlatformFeaturesModule::Get().GetSaveGameSystem();
}

bool IsDesktop()
{
	return UQVLPluginSettings::Get()->FileSaveMethod == FM_Desktop;
}

// Every "/"-separated component a valid name part and not empty: nothing can address a file outside the store.
bool IsSafeSaveName(const FString& SaveName)
{
	TArray<FString> Parts;
	SaveName.ParseIntoArray(Parts, "/", false);
	if (Parts.IsEmpty())
		return false;
	for (const FString& Part : Parts)
		if (Part.IsEmpty() || !UQVLObject::IsValidNamePart(Part))
			return false;
	return true;
}

// The cheap validity test on stored bytes: at least 16 bytes, and the first 16 not all zero.
bool LooksLikeSaveFile(const uint8* First16, int64 Size)
{
	if (Size < 16)
		return false;
	for (int32 I = 0; I < 16; ++I)
		if (First16[I] != 0)
			return true;
	return false;
}
} // namespace

const uint8 UQVLObject::ActorVersionMarker[8] = {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A};

FString UQVLObject::GetSaveFilePath(const FString& SaveName)
{
	return FPaths::ProjectSavedDir() + "SaveGames/" + SaveName + ".sav";
}

void UQVLObject::WriteFileHeader(FArchive& Ar) const
{
	int32 Magic = SaveFileMagic;
	FPackageFileVersion Package = FPackageFileVersion::Current();
	FEngineVersion Engine = FEngineVersion::Current();
	Ar << Magic << Package << Engine;
}

FPackageFileVersion UQVLObject::GetMigratedPackageVersion() const
{
	switch (UQVLPluginSettings::Get()->MigratedSaveEngineVersion)
	{
	case EN_UE40:
		return {555, 555};
	case EN_UE54:
		return {1012, 1012};
	case EN_UE50:
	default:
		return {1009, 1009};
	}
}

FQVLFileVersions UQVLObject::ReadFileHeader(FArchive& Ar) const
{
	FQVLFileVersions Versions;
	int32 Magic = 0;
	Ar << Magic;
	if (Magic == SaveFileMagic)
		Ar << Versions.Package << Versions.Engine;
	else
	{
		// Data older than the header starts at its first byte.
		Ar.Seek(0);
		Versions.Package = GetMigratedPackageVersion();
		Versions.Engine = FEngineVersion();
	}
	Ar.SetUEVer(Versions.Package);
	Ar.SetEngineVer(Versions.Engine);
	return Versions;
}

FSaveVersionInfo UQVLObject::MakeSaveVersionInfo() const
{
	FSaveVersionInfo Info;
	Info.PluginVersion = FString("QVL_") + PluginVersion;
	// Signed on purpose: the version check compares against this very string.
	Info.GameVersion = "SAVEGAME_" + FString::FromInt(int32(UQVLPluginSettings::Get()->SaveGameVersion));
	return Info;
}

FString UQVLObject::GetBackupFileName(const FString& SaveName) const
{
	int32 Slash = INDEX_NONE;
	if (!IsDesktop() || !SaveName.FindChar('/', Slash))
		return SaveName + "_bak0";
	return SaveName.Left(Slash) + "_bak0" + SaveName.Mid(Slash);
}

bool UQVLObject::SaveBufferToFile(FBufferArchive& Buffer, const FString& SaveName)
{
	if (!IsSafeSaveName(SaveName) || Buffer.IsError())
		return false;
	const FString Path = GetSaveFilePath(SaveName);
	if (IFileManager::Get().IsReadOnly(Path))
		IPlatformFile::GetPlatformPhysical().SetReadOnly(Path, false);

	FSaveVersionInfo Info = MakeSaveVersionInfo();
	Buffer << Info.PluginVersion << Info.GameVersion;
	if (Buffer.IsError())
		return false;
	if (!IsDesktop())
		return WriteSaveGameWithBackup(Buffer, SaveName);

	// Reused from the thread's last save; the store copies what it keeps.
	thread_local TArray<uint8> Compressed;
	{
		FArchiveSaveCompressedProxy Compressor(Compressed, NAME_Oodle, COMPRESS_NoFlags);
		if (Compressor.IsError())
			return false;
		TArray<uint8>& Bytes = Buffer;
		Compressor << Bytes;
		Compressor.Flush();
		if (Compressor.IsError())
			return false;
	}
	if (Compressed.IsEmpty())
		return false;
	return WriteSaveGameWithBackup(Compressed, SaveName);
}

bool UQVLObject::WriteSaveGameWithBackup(const TArray<uint8>& Bytes, const FString& SaveName)
{
	if (!IsSafeSaveName(SaveName))
		return false;
	ISaveGameSystem& Saves = Store();
	FString BackupName;
	TArray<uint8> PreviousBackup;
	bool bHadBackup = false;
	bool bBackupWritten = false;
	if (UQVLPluginSettings::Get()->bAutoBackup && Saves.DoesSaveGameExist(SaveName, UserIndex) &&
	    IsValidSaveFile(SaveName))
	{
		TArray<uint8> Old;
		if (Saves.DoesSaveGameExist(SaveName, UserIndex) && Saves.LoadGame(false, SaveName, UserIndex, Old) &&
		    Old.Num() > 0)
		{
			BackupName = GetBackupFileName(SaveName);
			bHadBackup = Saves.DoesSaveGameExist(BackupName, UserIndex) &&
			             Saves.LoadGame(false, BackupName, UserIndex, PreviousBackup);
			bBackupWritten = Saves.SaveGame(false, BackupName, UserIndex, Old);
		}
	}
	if (Saves.SaveGame(false, SaveName, UserIndex, Bytes))
		return true;
	// The file kept its old bytes; put the backup back as well, so a failed write changes nothing.
	if (bBackupWritten)
	{
		if (bHadBackup)
			Saves.SaveGame(false, BackupName, UserIndex, PreviousBackup);
		else
			Saves.DeleteGame(false, BackupName, UserIndex);
	}
	return false;
}

bool UQVLObject::IsValidSaveFile(const FString& SaveName) const
{
	if (!IsSafeSaveName(SaveName))
		return false;
	// Other stores keep no files below the Saved folder: the same test runs on the bytes they hold.
	if (IPlatformFeaturesModule::Get().GetSaveGameBackend() != ESaveGameBackend::Desktop)
	{
		TArray<uint8> Bytes;
		return Store().LoadGame(false, SaveName, UserIndex, Bytes) && LooksLikeSaveFile(Bytes.GetData(), Bytes.Num());
	}
	const FString Path = GetSaveFilePath(SaveName);
	if (!FPaths::FileExists(Path))
		return false;
	std::unique_ptr<FArchive> Reader = IFileManager::Get().CreateFileReader(Path);
	if (!Reader)
		return false;
	const int64 Size = Reader->TotalSize();
	if (Size <= 0)
		return false;
	uint8 Head[16] = {};
	uint8 Tail[16] = {};
	Reader->Serialize(Head, 16);
	if (Reader->IsError() || !LooksLikeSaveFile(Head, Size))
		return false;
	Reader->Seek(Size - 16);
	Reader->Serialize(Tail, 16);
	return !Reader->IsError() && Reader->Tell() <= Size;
}

bool UQVLObject::LoadSaveFile(EDataLoadType Type, const FString& SaveName, UObject* Object, bool bReadVersions)
{
	if (!IsSafeSaveName(SaveName))
		return false;
	ISaveGameSystem& Saves = Store();
	TArray<uint8> Stored;
	if (!Saves.DoesSaveGameExist(SaveName, UserIndex) || !Saves.LoadGame(false, SaveName, UserIndex, Stored) ||
	    Stored.IsEmpty())
		return false;

	auto Raw = std::make_shared<TArray<uint8>>();
	if (IsDesktop())
	{
		FArchiveLoadCompressedProxy Decompressor(Stored, NAME_Oodle, COMPRESS_NoFlags);
		if (Decompressor.IsError())
			return false;
		Decompressor << *Raw;
		if (Decompressor.IsError())
			return false;
	}
	else
		*Raw = std::move(Stored);

	// The records read keep their byte blocks as ranges of this buffer.
	FQVLBodyReader Reader(std::move(Raw));
	const FQVLFileVersions Versions = ReadFileHeader(Reader);
	// Object files (slot information, custom saves) must not change the versions that restores of level and
	// player data use.
	if (Type != DATA_Object)
	{
		LoadedPackageVersion = Versions.Package;
		LoadedEngineVersion = Versions.Engine;
	}
	const bool bResult = ReadSaveBody(Type, Reader, Object, Versions);
	if (bReadVersions)
	{
		// Read whatever the body gave; a damaged trailer leaves both empty rather than another file's values.
		FString Plugin, Game;
		Reader << Plugin << Game;
		LoadedPluginVersion = Reader.IsError() ? FString() : Plugin;
		LoadedGameVersion = Reader.IsError() ? FString() : Game;
	}
	return bResult && !Reader.IsError();
}

bool UQVLObject::ReadSaveBody(EDataLoadType Type, FArchive& Reader, UObject* Object, const FQVLFileVersions& Versions)
{
	if (Reader.IsError())
		return false;
	switch (Type)
	{
	case DATA_Object:
	{
		TArray<uint8> ObjectBytes;
		Reader << ObjectBytes;
		if (Reader.IsError())
			return false;
		if (!Object)
			return true;
		FMemoryReader ObjectReader(ObjectBytes, true);
		ObjectReader.SetUEVer(Versions.Package);
		ObjectReader.SetEngineVer(Versions.Engine);
		FObjectAndNameAsStringProxyArchive Ar(ObjectReader, true);
		Object->Serialize(Ar);
		return !Ar.IsError();
	}
	case DATA_Level:
	{
		// The held level records change with the memory lists, under the lock a background save takes for both.
		FScopeLock Memory(&MemoryLock);
		SavedActors.Empty();
		SavedScripts.Empty();
		MultiLevelStreamData.Empty();
		// Game mode and state too: a file that gives none of its own must not leave an earlier read's in place.
		SavedGameMode = FGameObjectSaveData();
		SavedGameState = FGameObjectSaveData();
		return ReadLevelBody(Reader, Versions);
	}
	case DATA_Player:
		return ReadPlayerBody(Reader, Versions);
	default:
		return false;
	}
}

bool UQVLObject::SaveObjectToFile(const FString& SaveName, UObject* Object)
{
	if (!Object)
		return false;
	TArray<uint8> ObjectBytes;
	{
		FMemoryWriter Writer(ObjectBytes, true);
		FObjectAndNameAsStringProxyArchive Ar(Writer, false);
		Object->Serialize(Ar);
		if (Ar.IsError())
			return false;
	}
	FBufferArchive Buffer(false);
	WriteFileHeader(Buffer);
	Buffer << ObjectBytes;
	if (Buffer.IsError())
		return false;
	return SaveBufferToFile(Buffer, SaveName);
}

UObject* UQVLObject::LoadObjectFile(const FString& SaveName, const FString& ClassPath, UClass* BaseClass)
{
	if (SaveName.IsEmpty() || ClassPath.IsEmpty())
		return nullptr;
	UClass* Class = StaticLoadClass(BaseClass, nullptr, ClassPath);
	if (!Class || !Class->IsChildOf(BaseClass))
		return nullptr;
	FStaticConstructObjectParameters Params;
	Params.Class = Class;
	Params.Outer = this;
	UObject* Object = StaticConstructObject(Params);
	if (Object)
		LoadSaveFile(DATA_Object, SaveName, Object, false);
	return Object;
}

UQVLInfoSaveGame* UQVLObject::LoadSlotInfoObject(const FString& SaveName, const FString& ClassPath)
{
	return static_cast<UQVLInfoSaveGame*>(LoadObjectFile(SaveName, ClassPath, UQVLInfoSaveGame::StaticClass()));
}

UQVLCustomSaveGame* UQVLObject::LoadCustomSaveObject(const FString& SaveName, const FString& ClassPath)
{
	return static_cast<UQVLCustomSaveGame*>(LoadObjectFile(SaveName, ClassPath, UQVLCustomSaveGame::StaticClass()));
}

bool UQVLObject::UsesActorVersionMarker(const UObject* Object) const
{
	const UQVLPluginSettings* Settings = UQVLPluginSettings::Get();
	if (!Settings->bMigratedSaveActorVersionCheck || Settings->MultiLevelSaving == ML_Disabled)
		return false;
	if (const AActor* Actor = Cast<AActor>(Object))
	{
		const EActorType Type = GetActorType(Actor);
		return Type != AT_PlayerActor && Type != AT_PlayerPawn && Type != AT_GameObject;
	}
	return true;
}

namespace
{
// Runs Write over a buffer kept for the thread and hands the bytes to Take: records hold no spare room and never
// grow while they are written. An object whose serialisation writes other object bytes gets a buffer of its own.
template <typename TWrite, typename TTake>
void WithObjectScratch(TWrite&& Write, TTake&& Take)
{
	thread_local TArray<uint8> Kept;
	thread_local bool bKeptInUse = false;
	TArray<uint8> Own;
	const bool bUseKept = !bKeptInUse;
	TArray<uint8>& Scratch = bUseKept ? Kept : Own;
	bKeptInUse = true;
	Scratch.Reset();
	Write(Scratch);
	Take(Scratch);
	if (bUseKept)
		bKeptInUse = false;
}
} // namespace

void UQVLObject::SerializeObjectToBytes(UObject* Object, TArray<uint8>& Bytes) const
{
	if (!Object)
		return;
	WithObjectScratch([this, Object](TArray<uint8>& Scratch) { WriteObjectBytesTo(Scratch, Object); },
	                  [&Bytes](const TArray<uint8>& Scratch) { Bytes.assign(Scratch.begin(), Scratch.end()); });
}

void UQVLObject::SerializeObjectToBytes(UObject* Object, FQVLBytes& Bytes) const
{
	if (!Object)
		return;
	WithObjectScratch([this, Object](TArray<uint8>& Scratch) { WriteObjectBytesTo(Scratch, Object); },
	                  [&Bytes](const TArray<uint8>& Scratch) { Bytes = FQVLBytes(Scratch.GetData(), Scratch.Num()); });
}

void UQVLObject::WriteObjectBytesTo(TArray<uint8>& Scratch, UObject* Object) const
{
	{
		FMemoryWriter Writer(Scratch, true);
		FQVLSaveGameArchive Ar(Writer);
		Object->Serialize(Ar);
	}
	if (UsesActorVersionMarker(Object))
		Scratch.Append(ActorVersionMarker, 8);
}

void UQVLObject::WriteObjectBytes(FArchive& Body, UObject* Object) const
{
	const int64 CountAt = Body.Tell();
	int32 Count = 0;
	Body << Count;
	if (!Object)
		return;
	// The object archive's flags are the body's own (proxies share them): set for the object, then put back.
	const bool bPersistent = Body.IsPersistent();
	const bool bSaveGame = Body.IsSaveGame();
	const bool bNoDelta = Body.IsNoDelta();
	Body.SetIsPersistent(true);
	{
		FQVLSaveGameArchive Ar(Body);
		Object->Serialize(Ar);
	}
	Body.SetIsPersistent(bPersistent);
	Body.SetSaveGame(bSaveGame);
	Body.SetNoDelta(bNoDelta);
	if (UsesActorVersionMarker(Object))
		Body.Serialize(const_cast<uint8*>(ActorVersionMarker), 8);
	const int64 Written = Body.Tell() - CountAt - int64(sizeof(Count));
	if (Written > INT32_MAX)
	{
		Body.SetError();
		return;
	}
	Count = int32(Written);
	Body.Patch(CountAt, &Count, sizeof(Count));
}

void UQVLObject::DeserializeObjectFromBytes(UObject* Object, const uint8* Bytes, int32 Num,
                                            const FQVLFileVersions& Versions) const
{
	if (!Object)
		return;
	FQVLBytesReader Reader(Bytes, Num);
	Reader.SetUEVer(Versions.Package);
	Reader.SetEngineVer(Versions.Engine);
	if (UsesActorVersionMarker(Object) && (Num < 8 || std::memcmp(Bytes + Num - 8, ActorVersionMarker, 8) != 0))
		Reader.SetUEVer(GetMigratedPackageVersion()); // written before the marker existed
	FQVLSaveGameArchive Ar(Reader);
	Object->Serialize(Ar);
}

void UQVLObject::DeserializeObjectFromBytes(UObject* Object, const TArray<uint8>& Bytes,
                                            const FQVLFileVersions& Versions) const
{
	DeserializeObjectFromBytes(Object, Bytes.GetData(), Bytes.Num(), Versions);
}

void UQVLObject::DeserializeObjectFromBytes(UObject* Object, const TArray<uint8>& Bytes) const
{
	DeserializeObjectFromBytes(Object, Bytes, FQVLFileVersions{LoadedPackageVersion, LoadedEngineVersion});
}

void UQVLObject::DeserializeObjectFromBytes(UObject* Object, const FQVLBytes& Bytes,
                                            const FQVLFileVersions& Versions) const
{
	DeserializeObjectFromBytes(Object, Bytes.GetData(), Bytes.Num(), Versions);
}

void UQVLObject::DeserializeObjectFromBytes(UObject* Object, const FQVLBytes& Bytes) const
{
	DeserializeObjectFromBytes(Object, Bytes, FQVLFileVersions{LoadedPackageVersion, LoadedEngineVersion});
}

EActorType UQVLObject::GetActorType(const AActor* Actor)
{
	if (!IsValid(Actor))
		return AT_Runtime;
	if (const APawn* Pawn = Cast<APawn>(Actor); Pawn && Pawn->IsPlayerControlled())
		return AT_PlayerPawn;
	if (Actor->IsA<APlayerController>() || Actor->IsA<APlayerState>())
		return AT_PlayerActor;
	if (Actor->IsA<ALevelScriptActor>())
		return AT_LevelScript;
	if (Actor->IsA<AGameModeBase>() || Actor->IsA<AGameStateBase>())
		return AT_GameObject;
	static const FName PersistentTag("QVL_Persistent");
	if (Actor->ActorHasTag(PersistentTag))
		return AT_Persistent;
	return Actor->IsNetStartupActor() ? AT_Placed : AT_Runtime;
}
