// The subsystem's record functions: the actor recorder does the work (QVLSaveActors, QVLSaveLevels, QVLObjectBytes).
#include "QVLActorRecorder.h"
#include "QVLObject.h"

bool UQVLObject::ImplementsActorSave(const UObject* Object)
{
	return FQVLActorRecorder::ImplementsActorSave(Object);
}

// The first matching test wins, so a pawn is AT_PlayerPawn only while a player controls it.
// Otherwise a pawn tagged QVL_Persistent gives AT_Persistent, and an untagged one AT_Placed or
// AT_Runtime, depending on whether it is a net startup actor. An invalid actor gives AT_Runtime.
EActorType UQVLObject::GetActorType(const AActor* Actor)
{
	return FQVLActorRecorder::GetActorType(Actor);
}

bool UQVLObject::IsNormalMultiLevelSave()
{
	return FQVLActorRecorder::IsNormalMultiLevelSave();
}

bool UQVLObject::IsStreamMultiLevelSave()
{
	return FQVLActorRecorder::IsStreamMultiLevelSave();
}

bool UQVLObject::IsPersistentPlayer()
{
	return FQVLActorRecorder::IsPersistentPlayer();
}

bool UQVLObject::IsPersistentGameMode()
{
	return FQVLActorRecorder::IsPersistentGameMode();
}

FName UQVLObject::GetLevelName(const UWorld* World)
{
	return FQVLActorRecorder::GetLevelName(World);
}

FString UQVLObject::GetLevelScriptName(const AActor* Actor) const
{
	return Recorder->GetLevelScriptName(Actor);
}

// A background restore keys the live actors by the encoded bytes of this name and looks each
// record's name up among them, so saving and loading must spell it alike.
FString UQVLObject::GetActorSaveName(const AActor* Actor) const
{
	return Recorder->GetActorSaveName(Actor);
}

TArray<UActorComponent*> UQVLObject::GetComponentsToSave(AActor* Actor)
{
	return FQVLActorRecorder::GetComponentsToSave(Actor);
}

void UQVLObject::PrepareActors(int32 Data, EAsyncCheckType Mode, EPrepareType PrepareType)
{
	Recorder->PrepareActors(Data, Mode, PrepareType);
}

void UQVLObject::RegisterActorForSave(AActor* Actor, bool bAddToMap)
{
	Recorder->RegisterActorForSave(Actor, bAddToMap);
}

TArray<TWeakObjectPtr<AActor>>& UQVLObject::GetActorList()
{
	return Recorder->GetActorList();
}

// Restores on the game thread look records up here by name, unless a restore scope has set a name
// table of its own.
TMap<FName, TWeakObjectPtr<AActor>>& UQVLObject::GetActorMap()
{
	return Recorder->GetActorMap();
}

// LoadActorData calls this for runtime and persistent actors before it reads their bytes, because
// the flags must be in place when the object is serialised.
void UQVLObject::PrepareStructSaveFlags(AActor* Actor)
{
	Recorder->PrepareStructSaveFlags(Actor);
}

void UQVLObject::MarkObjectStructProperties(const UObject* Object)
{
	FQVLActorRecorder::MarkObjectStructProperties(Object);
}

FActorSaveData UQVLObject::MakeActorSaveData(AActor* Actor, EActorType Type)
{
	return Recorder->MakeActorSaveData(Actor, Type);
}

void UQVLObject::SaveActorData(AActor* Actor, FGameObjectSaveData& Out)
{
	Recorder->SaveActorData(Actor, Out);
}

void UQVLObject::SaveActorComponents(AActor* Actor, TArray<FComponentSaveData>& Out)
{
	Recorder->SaveActorComponents(Actor, Out);
}

void UQVLObject::WriteActorRecord(FArchive& Body, AActor* Actor, EActorType Type)
{
	Recorder->WriteActorRecord(Body, Actor, Type);
}

void UQVLObject::WriteActorData(FArchive& Body, AActor* Actor)
{
	Recorder->WriteActorData(Body, Actor);
}

int32 UQVLObject::WriteActorComponents(FArchive& Body, AActor* Actor)
{
	return Recorder->WriteActorComponents(Body, Actor);
}

// Player actors, player pawns and game mode or game state actors never use the marker; objects
// that are not actors do when the settings allow it. Writing and reading both ask: bytes saved
// while the answer was no and read while it is yes lack the marker, so they are read as the
// migrated version.
bool UQVLObject::UsesActorVersionMarker(const UObject* Object) const
{
	return FQVLActorRecorder::UsesActorVersionMarker(Object);
}

// A null object leaves Bytes untouched, old content included; otherwise the content is replaced,
// not appended to.
void UQVLObject::SerializeObjectToBytes(UObject* Object, TArray<uint8>& Bytes) const
{
	FQVLActorRecorder::SerializeObjectToBytes(Object, Bytes);
}

void UQVLObject::SerializeObjectToBytes(UObject* Object, FQVLBytes& Bytes) const
{
	FQVLActorRecorder::SerializeObjectToBytes(Object, Bytes);
}

// A zero count goes out first and is patched once the size is known. With the count at offset 40,
// 100 property bytes and the 8-byte marker, writing ends at 152 and the count becomes 152 - 40 - 4
// = 108. A null object leaves just the zero count, and a size above INT32_MAX sets the archive's
// error.
void UQVLObject::WriteObjectBytes(FArchive& Body, UObject* Object) const
{
	FQVLActorRecorder::WriteObjectBytes(Body, Object);
}

void UQVLObject::DeserializeObjectFromBytes(UObject* Object, const uint8* Bytes, int32 Num,
                                            const FQVLFileVersions& Versions) const
{
	FQVLActorRecorder::DeserializeObjectFromBytes(Object, Bytes, Num, Versions);
}

void UQVLObject::DeserializeObjectFromBytes(UObject* Object, const TArray<uint8>& Bytes,
                                            const FQVLFileVersions& Versions) const
{
	DeserializeObjectFromBytes(Object, Bytes.GetData(), Bytes.Num(), Versions);
}

// The versions come from the subsystem's members at the time of the call. Restores pass theirs
// explicitly, so a background one keeps the versions it started with.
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

// Saves the recorder's own list; the overload below takes a list chosen by the caller.
bool UQVLObject::SaveLevelActors(bool bMemoryOnly, const FSaveNames& Names)
{
	return Recorder->SaveLevelActors(bMemoryOnly, Names, Recorder->GetActorList());
}

bool UQVLObject::SaveLevelActors(bool bMemoryOnly, const FSaveNames& Names,
                                 const TArray<TWeakObjectPtr<AActor>>& Actors)
{
	return Recorder->SaveLevelActors(bMemoryOnly, Names, Actors);
}

bool UQVLObject::SavePlayerActors(APlayerController* Controller, const FString& SaveName)
{
	return Recorder->SavePlayerActors(Controller, SaveName);
}

FLevelStackArchive UQVLObject::BuildLevelStack(const FLevelArchive& Current, const FLevelArchive& Kept,
                                               const FGameObjectSaveData& GameMode,
                                               const FGameObjectSaveData& GameState)
{
	return Recorder->BuildLevelStack(Current, Kept, GameMode, GameState);
}

FLevelArchive UQVLObject::MergeStreamedLevels(const FLevelArchive& Current)
{
	return Recorder->MergeStreamedLevels(Current);
}

void UQVLObject::AbsorbLevelArchive(const FLevelArchive& Archive)
{
	Recorder->AbsorbLevelArchive(Archive);
}
