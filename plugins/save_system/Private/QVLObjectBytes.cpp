// The actor recorder's object bytes (an object's save-game properties, defaults included, with the version marker
// where it applies) and the actor types the marker depends on.
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "Engine/LevelScriptActor.h"
#include "GameFramework/Actor.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "QVLActorRecorder.h"
#include "QVLSaveGameArchive.h"

#include <cstring>
#include <optional>

const uint8 UQVLObject::ActorVersionMarker[8] = {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A};

bool FQVLActorRecorder::UsesActorVersionMarker(const UObject* Object)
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

void FQVLActorRecorder::SerializeObjectToBytes(UObject* Object, TArray<uint8>& Bytes)
{
	if (!Object)
		return;
	WithObjectScratch([Object](TArray<uint8>& Scratch) { WriteObjectBytesTo(Scratch, Object); },
	                  [&Bytes](const TArray<uint8>& Scratch) { Bytes.assign(Scratch.begin(), Scratch.end()); });
}

void FQVLActorRecorder::SerializeObjectToBytes(UObject* Object, FQVLBytes& Bytes)
{
	if (!Object)
		return;
	WithObjectScratch([Object](TArray<uint8>& Scratch) { WriteObjectBytesTo(Scratch, Object); },
	                  [&Bytes](const TArray<uint8>& Scratch) { Bytes = FQVLBytes(Scratch.GetData(), Scratch.Num()); });
}

void FQVLActorRecorder::WriteObjectBytesTo(TArray<uint8>& Scratch, UObject* Object)
{
	{
		FMemoryWriter Writer(Scratch, true);
		FQVLSaveGameArchive Ar(Writer);
		Object->Serialize(Ar);
	}
	if (UsesActorVersionMarker(Object))
		Scratch.Append(UQVLObject::ActorVersionMarker, 8);
}

void FQVLActorRecorder::WriteObjectBytes(FArchive& Body, UObject* Object)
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
		Body.Serialize(const_cast<uint8*>(UQVLObject::ActorVersionMarker), 8);
	const int64 Written = Body.Tell() - CountAt - int64(sizeof(Count));
	if (Written > INT32_MAX)
	{
		Body.SetError();
		return;
	}
	Count = int32(Written);
	Body.Patch(CountAt, &Count, sizeof(Count));
}

void FQVLActorRecorder::DeserializeObjectFromBytes(UObject* Object, const uint8* Bytes, int32 Num,
                                                   const FQVLFileVersions& Versions,
                                                   const FPackageFileVersion& Migrated)
{
	if (!Object)
		return;
	// A reader per thread, rebound for each object (a fresh one copies the engine version's text for every object
	// of a load); a read inside another object's read gets its own.
	struct FReused
	{
		FQVLBytesReader Reader{nullptr, 0};
		bool bInUse = false;
	};
	thread_local FReused Reused [[gnu::tls_model("initial-exec")]];
	FReused& Mine = Reused;
	const bool bBorrow = !Mine.bInUse;
	std::optional<FQVLBytesReader> Own;
	FQVLBytesReader& Reader = bBorrow ? Mine.Reader : Own.emplace(Bytes, Num);
	if (bBorrow)
	{
		Mine.Reader.Rebind(Bytes, Num);
		Mine.bInUse = true;
	}
	Reader.SetUEVer(Versions.Package);
	Reader.SetEngineVer(Versions.Engine);
	if (UsesActorVersionMarker(Object) &&
	    (Num < 8 || std::memcmp(Bytes + Num - 8, UQVLObject::ActorVersionMarker, 8) != 0))
		Reader.SetUEVer(Migrated); // written before the marker existed
	{
		FQVLSaveGameArchive Ar(Reader);
		Object->Serialize(Ar);
	}
	if (bBorrow)
		Mine.bInUse = false;
}

EActorType FQVLActorRecorder::GetActorType(const AActor* Actor)
{
	if (!IsValid(Actor))
		return AT_Runtime;
	// Every save asks this of every actor more than once: one walk up the class chain answers all the class tests,
	// which then decide in their order below.
	struct FTypeClasses
	{
		const UClass* Pawn = APawn::StaticClass();
		const UClass* PlayerController = APlayerController::StaticClass();
		const UClass* PlayerState = APlayerState::StaticClass();
		const UClass* LevelScript = ALevelScriptActor::StaticClass();
		const UClass* GameMode = AGameModeBase::StaticClass();
		const UClass* GameState = AGameStateBase::StaticClass();
	};
	static const FTypeClasses Classes;
	bool bPawn = false, bPlayerActor = false, bLevelScript = false, bGameObject = false;
	for (const UClass* C = Actor->GetClass(); C; C = C->GetSuperClass())
	{
		bPawn |= C == Classes.Pawn;
		bPlayerActor |= C == Classes.PlayerController || C == Classes.PlayerState;
		bLevelScript |= C == Classes.LevelScript;
		bGameObject |= C == Classes.GameMode || C == Classes.GameState;
	}
	if (bPawn && static_cast<const APawn*>(Actor)->IsPlayerControlled())
		return AT_PlayerPawn;
	if (bPlayerActor)
		return AT_PlayerActor;
	if (bLevelScript)
		return AT_LevelScript;
	if (bGameObject)
		return AT_GameObject;
	static const FName PersistentTag("QVL_Persistent");
	if (Actor->ActorHasTag(PersistentTag))
		return AT_Persistent;
	return Actor->IsNetStartupActor() ? AT_Placed : AT_Runtime;
}
