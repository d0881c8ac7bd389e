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
#include "QVLActorRestorer.h"
#include "QVLFileStore.h"
#include "QVLObject.h"
#include "QVLSaveGameArchive.h"
#include "QVLSaveGames.h"

#include <cstring>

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

bool UQVLObject::CompressesSaveFiles() const
{
	return GetFileStore().CompressesFiles();
}

bool UQVLObject::SaveBodyToFile(FCompressingMemoryWriter& Body, const TArray<uint8>& Bytes,
                                const TArray<uint8>& Compressed, const FString& SaveName)
{
	return GetFileStore().WriteBody(Body, Bytes, Compressed, SaveName, MakeSaveVersionInfo());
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
	// The body of one level is taken apart while it is decompressed, each piece while it is still in the cache.
	// Nothing is applied before the whole file has decompressed, so a damaged file changes nothing, as when it is
	// decompressed first.
	const bool bInPieces = Type == DATA_Level && !IsNormalMultiLevelSave();
	FQVLFileBody Body;
	if (!(bInPieces ? GetFileStore().StartReadFile(SaveName, Body) : GetFileStore().ReadFile(SaveName, Body)))
		return false;

	// The records read keep their byte blocks as ranges of this buffer.
	FQVLBodyReader Reader(std::move(Body.Owner), Body.Data, Body.Num, Body.Source.get());
	const FQVLFileVersions Versions = ReadFileHeader(Reader);
	FLevelArchive Level;
	FLevelArchive* ReadLevel = nullptr;
	if (bInPieces && !Reader.IsError())
	{
		Reader << Level;
		ReadLevel = &Level;
	}
	if (!Body.Finish())
		return false;
	// Object files (slot information, custom saves) must not change the versions that restores of level and
	// player data use.
	if (Type != DATA_Object)
	{
		LoadedPackageVersion = Versions.Package;
		LoadedEngineVersion = Versions.Engine;
	}
	const bool bResult = ReadSaveBody(Type, Reader, Object, Versions, ReadLevel);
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

bool UQVLObject::ReadSaveBody(EDataLoadType Type, FArchive& Reader, UObject* Object, const FQVLFileVersions& Versions,
                              FLevelArchive* Level)
{
	// A level read ahead was read from a reader with no error; the error it ends in is its own, found below.
	if (Reader.IsError() && !Level)
		return false;
	switch (Type)
	{
	case DATA_Object:
	{
		// Data without the header is old data, whose layout after the body is not known: it is read as it always was.
		const bool bHeader = Reader.Tell() > 0;
		TArray<uint8> ObjectBytes;
		Reader << ObjectBytes;
		if (Reader.IsError())
			return false;
		// An object is filled from a whole file only: its trailer must follow and end the file. A file cut inside
		// the trailer is as damaged as one cut in its body, and the object keeps its defaults.
		if (bHeader)
		{
			const int64 TrailerAt = Reader.Tell();
			FString Plugin, Game;
			Reader << Plugin << Game;
			if (Reader.IsError() || Reader.Tell() != Reader.TotalSize())
				return false;
			Reader.Seek(TrailerAt);
		}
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
		return Level ? Restorer->ApplyReadLevelBody(Reader, Versions, std::move(*Level))
		             : ReadLevelBody(Reader, Versions);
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
