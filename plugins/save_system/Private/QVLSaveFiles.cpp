// The file layer: reading files into the held records, object files and object bytes; the files themselves are
// the file store's.
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "Engine/LevelScriptActor.h"
#include "Framework/PlatformFeaturesModule.h"
#include "GameFramework/Actor.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "Misc/ScopeLock.h"
#include "QVLFileStore.h"
#include "QVLObject.h"
#include "QVLSaveGameArchive.h"
#include "QVLSaveGames.h"

#include <cstring>

const uint8 UQVLObject::ActorVersionMarker[8] = {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A};

// The files themselves are the file store's (QVLFileStore); these give it the store, the settings and the user.

FQVLFileStore UQVLObject::GetFileStore() const
{
	const UQVLPluginSettings* Settings = UQVLPluginSettings::Get();
	FQVLFileStore::FConfig Config;
	Config.Method = Settings->FileSaveMethod;
	Config.bAutoBackup = Settings->bAutoBackup;
	Config.bFilesOnDisk = IPlatformFeaturesModule::Get().GetSaveGameBackend() == ESaveGameBackend::Desktop;
	Config.UserIndex = UserIndex;
	return FQVLFileStore(*IPlatformFeaturesModule::Get().GetSaveGameSystem(), Config);
}

FString UQVLObject::GetSaveFilePath(const FString& SaveName)
{
	return FQVLFileStore::FilePath(SaveName);
}

void UQVLObject::WriteFileHeader(FArchive& Ar) const
{
	FQVLFileStore::WriteHeader(Ar);
}

FPackageFileVersion UQVLObject::GetMigratedPackageVersion() const
{
	return FQVLFileStore::MigratedPackageVersion(UQVLPluginSettings::Get()->MigratedSaveEngineVersion);
}

FQVLFileVersions UQVLObject::ReadFileHeader(FArchive& Ar) const
{
	return FQVLFileStore::ReadHeader(Ar, GetMigratedPackageVersion());
}

FSaveVersionInfo UQVLObject::MakeSaveVersionInfo() const
{
	return FQVLFileStore::MakeVersionInfo(UQVLPluginSettings::Get()->SaveGameVersion);
}

FString UQVLObject::GetBackupFileName(const FString& SaveName) const
{
	return GetFileStore().BackupName(SaveName);
}

bool UQVLObject::SaveBufferToFile(FBufferArchive& Buffer, const FString& SaveName)
{
	return GetFileStore().WriteBuffer(Buffer, SaveName, MakeSaveVersionInfo());
}

bool UQVLObject::WriteSaveGameWithBackup(const TArray<uint8>& Bytes, const FString& SaveName)
{
	return GetFileStore().WriteWithBackup(Bytes, SaveName);
}

bool UQVLObject::IsValidSaveFile(const FString& SaveName) const
{
	return GetFileStore().IsValidFile(SaveName);
}

bool UQVLObject::LoadSaveFile(EDataLoadType Type, const FString& SaveName, UObject* Object, bool bReadVersions)
{
	auto Raw = std::make_shared<TArray<uint8>>();
	if (!GetFileStore().ReadFile(SaveName, *Raw))
		return false;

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
