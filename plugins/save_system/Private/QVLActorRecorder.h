// The actor recorder: which actors of the world take part in a save, their names and types, the records and object
// bytes made of them, and the level and player bodies built from those records and the memory lists. It owns the
// actors prepared for the next save or load and the level body buffer kept from save to save. The subsystem owns
// it and forwards its functions; what the recorder reads of the subsystem (the world, the user, the memory lists,
// the held level data a stream save refreshes, the files) it reads through the facade's public members: a level save
// takes the restorer's save lock for the whole save, and MemoryLock around the memory lists.
#pragma once

#include "QVLObject.h"

class FQVLActorRecorder
{
public:
	explicit FQVLActorRecorder(UQVLObject& InOwner) : Owner(InOwner) {}
	FQVLActorRecorder(const FQVLActorRecorder&) = delete;
	FQVLActorRecorder& operator=(const FQVLActorRecorder&) = delete;

	// Rules of the settings and of actors.
	static bool ImplementsActorSave(const UObject* Object);
	static bool ImplementsCompSave(const UObject* Object);
	static EActorType GetActorType(const AActor* Actor);
	static bool IsNormalMultiLevelSave();
	static bool IsStreamMultiLevelSave();
	static bool IsPersistentPlayer();
	static bool IsPersistentGameMode();
	static FName GetLevelName(const UWorld* World);
	FString GetLevelScriptName(const AActor* Actor) const;
	FString GetActorSaveName(const AActor* Actor) const;
	// Whether GetActorSaveName is the actor's own name: startup actors' names carry their level's too.
	static bool IsSavedByOwnName(const AActor* Actor) { return !Actor->IsNetStartupActor(); }
	static TArray<UActorComponent*> GetComponentsToSave(AActor* Actor);
	// The same list made in Out, emptied first (its memory is kept).
	static void GetComponentsToSave(AActor* Actor, TArray<UActorComponent*>& Out);

	// The actors prepared for the next save or load.
	void PrepareActors(int32 Data, EAsyncCheckType Mode, EPrepareType PrepareType);
	void RegisterActorForSave(AActor* Actor, bool bAddToMap);
	TArray<TWeakObjectPtr<AActor>>& GetActorList() { return ActorList; }
	TMap<FName, TWeakObjectPtr<AActor>>& GetActorMap() { return ActorMap; }
	void PrepareStructSaveFlags(AActor* Actor);
	static void MarkObjectStructProperties(const UObject* Object);
	// Called at each step of a loop over Num actors: asks for the memory of the actors the loop reaches next.
	// ActorAt(I) gives the I-th actor or null; the actor may be pending destruction but its memory must be there.
	template <typename TActorAt>
	static void PrefetchActorsAhead(TActorAt&& ActorAt, int32 Index, int32 Num);
	static void PrefetchLines(const void* Data, int64 Num);
	static void PrefetchObject(const UObject* Object);

	// Records.
	FActorSaveData MakeActorSaveData(AActor* Actor, EActorType Type);
	void SaveActorData(AActor* Actor, FGameObjectSaveData& Out);
	void SaveActorComponents(AActor* Actor, TArray<FComponentSaveData>& Out);
	void WriteActorRecord(FArchive& Body, AActor* Actor, EActorType Type);
	void WriteActorData(FArchive& Body, AActor* Actor);
	int32 WriteActorComponents(FArchive& Body, AActor* Actor);

	// Object bytes.
	static bool UsesActorVersionMarker(const UObject* Object);
	static bool UsesActorVersionMarker(const UObject* Object, const UQVLPluginSettings& Settings);
	static void SerializeObjectToBytes(UObject* Object, TArray<uint8>& Bytes);
	static void SerializeObjectToBytes(UObject* Object, FQVLBytes& Bytes);
	static void WriteObjectBytes(FArchive& Body, UObject* Object);
	// Bytes written before the version marker existed are read with the settings' migrated package version.
	static void DeserializeObjectFromBytes(UObject* Object, const uint8* Bytes, int32 Num,
	                                       const FQVLFileVersions& Versions);

	// Level and player bodies.
	bool SaveLevelActors(bool bMemoryOnly, const UQVLObject::FSaveNames& Names,
	                     const TArray<TWeakObjectPtr<AActor>>& Actors);
	bool SavePlayerActors(APlayerController* Controller, const FString& SaveName);
	FLevelStackArchive BuildLevelStack(const FLevelArchive& Current, const FLevelArchive& Kept,
	                                   const FGameObjectSaveData& GameMode, const FGameObjectSaveData& GameState);
	FLevelArchive MergeStreamedLevels(const FLevelArchive& Current);
	void AbsorbLevelArchive(const FLevelArchive& Archive);

private:
	static void WriteObjectBytesTo(TArray<uint8>& Scratch, UObject* Object);
	static void MarkStructSaveProperties(UScriptStruct* Struct, TSet<const UScriptStruct*>& Visited);
	// Tags posted from a background save to the game thread, so actors' tag lists change only there.
	static void AddLoadedTag(AActor* Actor);

	UQVLObject& Owner;
	TArray<TWeakObjectPtr<AActor>> ActorList;
	TMap<FName, TWeakObjectPtr<AActor>> ActorMap;
	// Kept from save to save (under the save lock), so a level body is written into memory that is already there.
	TArray<uint8> LevelBodyBuffer;
	// The compressed level file, kept the same way.
	TArray<uint8> LevelFileBuffer;
};

// A list for one actor's components at a time: the thread's own while no other is using it, so the lists of a
// save or load make no allocation per actor; one asked for meanwhile (an event that saves or loads another actor)
// is a list of its own.
class FQVLComponentList
{
public:
	FQVLComponentList();
	~FQVLComponentList();
	FQVLComponentList(const FQVLComponentList&) = delete;
	FQVLComponentList& operator=(const FQVLComponentList&) = delete;
	TArray<UActorComponent*>& Get() { return *List; }

private:
	TArray<UActorComponent*> Own;
	TArray<UActorComponent*>* List = &Own;
	bool bBorrowed = false;
};

// In a large world the actors and their components are scattered in memory and rarely in the cache. Each step asks
// for the lines of the actors a few steps ahead, in stages that each read only what the stage before asked for (the
// actor, then its component list, then its components' first lines, then the whole of each object), so the misses
// overlap the work on the actors before them. Loads are made only of live objects read at that moment; what may have
// changed since is only prefetched, which never faults and changes nothing.
template <typename TActorAt>
void FQVLActorRecorder::PrefetchActorsAhead(TActorAt&& ActorAt, int32 Index, int32 Num)
{
	if (Index + 4 < Num)
		PrefetchLines(ActorAt(Index + 4), 256);
	if (const AActor* Actor = Index + 3 < Num ? ActorAt(Index + 3) : nullptr)
	{
		const TArray<UActorComponent*>& Owned = Actor->GetOwnedComponentsArray();
		PrefetchLines(Owned.GetData(), int64(Owned.Num()) * int64(sizeof(UActorComponent*)));
	}
	if (const AActor* Actor = Index + 2 < Num ? ActorAt(Index + 2) : nullptr)
		for (const UActorComponent* Component : Actor->GetOwnedComponentsArray())
			PrefetchLines(Component, 128);
	if (const AActor* Actor = Index + 1 < Num ? ActorAt(Index + 1) : nullptr)
	{
		PrefetchObject(Actor);
		for (const UActorComponent* Component : Actor->GetOwnedComponentsArray())
			PrefetchObject(Component);
	}
}
