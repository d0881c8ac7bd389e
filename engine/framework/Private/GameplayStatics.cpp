#include "Kismet/GameplayStatics.h"

#include "Core/CustomVersion.h"
#include "Core/Log.h"
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "Engine/Engine.h"
#include "Framework/PlatformFeaturesModule.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/SaveGame.h"
#include "Serialization/ObjectAndNameAsStringProxyArchive.h"
#include "UObject/ObjectGlobals.h"

IMPLEMENT_CLASS(UGameplayStatics, Engine)
DEFINE_LOG_CATEGORY_STATIC(LogSaveGameSlot, Log, All)

namespace
{
// "GVAS" as the file's first four bytes.
constexpr int32 SaveGameFileTag = 0x53415647;
// The version of the file's own header: 3 adds the UE5 package version to 2.
constexpr int32 SaveGameFileVersion = 3;
constexpr int32 SaveGameFileVersionBeforeUE5 = 2;
// The custom-version table as guid and version pairs.
constexpr int32 CustomVersionFormat = 3;

// Reads and checks the header, leaving Ar at the body with the versions the body was written with. Null when any
// part is missing or wrong.
UClass* ReadSaveGameHeader(FArchive& Ar)
{
	int32 Tag = 0;
	int32 FileVersion = 0;
	Ar << Tag << FileVersion;
	if (Ar.IsError() || Tag != SaveGameFileTag || FileVersion < SaveGameFileVersionBeforeUE5 ||
	    FileVersion > SaveGameFileVersion)
		return nullptr;
	FPackageFileVersion PackageVersion;
	Ar << PackageVersion.FileVersionUE4;
	// Without a UE5 part the body predates double-precision vectors.
	if (FileVersion >= SaveGameFileVersion)
		Ar << PackageVersion.FileVersionUE5;
	const FPackageFileVersion Current = FPackageFileVersion::Current();
	// Data from a newer engine may use layouts this one cannot read.
	if (Ar.IsError() || PackageVersion.FileVersionUE4 <= 0 || PackageVersion.FileVersionUE4 > Current.FileVersionUE4 ||
	    PackageVersion.FileVersionUE5 < 0 || PackageVersion.FileVersionUE5 > Current.FileVersionUE5)
		return nullptr;
	Ar.SetUEVer(PackageVersion);
	FEngineVersion EngineVersion;
	Ar << EngineVersion;
	if (Ar.IsError())
		return nullptr;
	Ar.SetEngineVer(EngineVersion);
	int32 VersionFormat = 0;
	Ar << VersionFormat;
	if (Ar.IsError() || VersionFormat != CustomVersionFormat)
		return nullptr;
	SerializeCustomVersions(Ar, Ar);
	FString ClassPath;
	Ar << ClassPath;
	if (Ar.IsError() || ClassPath.IsEmpty())
		return nullptr;
	UClass* Class = Cast<UClass>(StaticLoadObject(UClass::StaticClass(), nullptr, ClassPath));
	if (!Class || !Class->IsChildOf(USaveGame::StaticClass()) || Class->HasAnyClassFlags(CLASS_Abstract))
	{
		UE_LOG(LogSaveGameSlot, Warning, "The saved class \"%s\" is not a known save-game class", *ClassPath);
		return nullptr;
	}
	return Class;
}
} // namespace

USaveGame* UGameplayStatics::CreateSaveGameObject(TSubclassOf<USaveGame> SaveGameClass)
{
	UClass* Class = SaveGameClass.Get();
	if (!Class || Class->HasAnyClassFlags(CLASS_Abstract))
		return nullptr;
	return NewObject<USaveGame>(GetTransientPackage(), Class);
}

APlayerController* UGameplayStatics::GetPlayerController(const UObject* WorldContextObject, int32 PlayerIndex)
{
	const UWorld* World =
	    GEngine ? GEngine->GetWorldFromContextObject(WorldContextObject, EGetWorldErrorMode::LogAndReturnNull)
	            : (WorldContextObject ? WorldContextObject->GetWorld() : nullptr);
	if (!World || PlayerIndex < 0)
		return nullptr;
	const TArray<APlayerController*> Controllers = World->GetPlayerControllers();
	return PlayerIndex < Controllers.Num() ? Controllers[PlayerIndex] : nullptr;
}

bool UGameplayStatics::SaveGameToMemory(USaveGame* SaveGameObject, TArray<uint8>& OutSaveData)
{
	if (!IsValid(SaveGameObject))
		return false;
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes, /*bIsPersistent*/ true);
	int32 Tag = SaveGameFileTag;
	int32 FileVersion = SaveGameFileVersion;
	FPackageFileVersion PackageVersion = Writer.UEVer();
	FEngineVersion EngineVersion = Writer.EngineVer();
	int32 VersionFormat = CustomVersionFormat;
	Writer << Tag << FileVersion << PackageVersion << EngineVersion << VersionFormat;
	// Every registered version, so the body reads back with the versions it was written with.
	Writer.SetCustomVersions(FCustomVersionRegistry::GetAll());
	SerializeCustomVersions(Writer, Writer);
	FString ClassPath = SaveGameObject->GetClass()->GetPathName();
	Writer << ClassPath;
	FObjectAndNameAsStringProxyArchive Body(Writer, false);
	SaveGameObject->Serialize(Body);
	if (Writer.IsError())
		return false;
	OutSaveData = std::move(Bytes);
	return true;
}

bool UGameplayStatics::SaveGameToSlot(USaveGame* SaveGameObject, const FString& SlotName, int32 UserIndex)
{
	TArray<uint8> Bytes;
	if (!SaveGameToMemory(SaveGameObject, Bytes))
		return false;
	return IPlatformFeaturesModule::Get().GetSaveGameSystem()->SaveGame(false, SlotName, UserIndex, Bytes);
}

USaveGame* UGameplayStatics::LoadGameFromMemory(const TArray<uint8>& InSaveData)
{
	if (InSaveData.IsEmpty())
		return nullptr;
	FMemoryReader Reader(InSaveData, /*bIsPersistent*/ true);
	UClass* Class = ReadSaveGameHeader(Reader);
	// A tagged body always ends with its terminator, so nothing after the header is truncation too.
	if (!Class || Reader.AtEnd())
		return nullptr;
	USaveGame* SaveGame = NewObject<USaveGame>(GetTransientPackage(), Class);
	if (!SaveGame)
		return nullptr;
	FObjectAndNameAsStringProxyArchive Body(Reader, true);
	SaveGame->Serialize(Body);
	if (Reader.IsError())
	{
		UE_LOG(LogSaveGameSlot, Warning, "The save data is damaged");
		SaveGame->MarkAsGarbage();
		return nullptr;
	}
	return SaveGame;
}

USaveGame* UGameplayStatics::LoadGameFromSlot(const FString& SlotName, int32 UserIndex)
{
	ISaveGameSystem* SaveSystem = IPlatformFeaturesModule::Get().GetSaveGameSystem();
	TArray<uint8> Bytes;
	if (!SaveSystem->DoesSaveGameExist(SlotName, UserIndex) || !SaveSystem->LoadGame(false, SlotName, UserIndex, Bytes))
		return nullptr;
	USaveGame* SaveGame = LoadGameFromMemory(Bytes);
	if (!SaveGame && !Bytes.IsEmpty())
		UE_LOG(LogSaveGameSlot, Warning, "The save in slot \"%s\" cannot be read", *SlotName);
	return SaveGame;
}
