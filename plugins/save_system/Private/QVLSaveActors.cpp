// The actor recorder's actor side: which actors take part in a save, their names, components, events and records.
#include "Async/Async.h"
#include "Components/ChildActorComponent.h"
#include "Core/GameThread.h"
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "Engine/Level.h"
#include "Engine/LevelScriptActor.h"
#include "Engine/LevelStreamingDynamic.h"
#include "Engine/World.h"
#include "EngineUtils.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "Kismet/GameplayStatics.h"
#include "QVLActorRecorder.h"
#include "QVLActorSaveInterface.h"
#include "QVLCompSaveInterface.h"
#include "UObject/PropertyTypes.h"
#include "UObject/ScriptStruct.h"

#include <cstring>
#include <future>
#include <mutex>
#include <unordered_set>

IMPLEMENT_CLASS(UQVLActorSaveInterface, Quorvel)
IMPLEMENT_CLASS(UQVLCompSaveInterface, Quorvel)

namespace
{
const FName SkipSaveTag("QVL_SkipSave");
const FName SkipTransformTag("QVL_SkipTransform");
const FName HasLoadedTag("QVL_HasLoaded");

// Whether classes implement one interface, asked of every actor and component several times per save and load: the
// answers for the classes seen last are kept per thread while no type has changed or gone away since (the type
// epoch), so a class made later at a freed class's address is asked again.
struct FInterfaceAnswer
{
	const UClass* Class = nullptr;
	uint64 Epoch = 0;
	bool bImplements = false;
};
constexpr int32 InterfaceAnswerSlots = 32;

bool ImplementsInterfaceCached(const UObject* Object, const UClass* Interface,
                               FInterfaceAnswer (&Answers)[InterfaceAnswerSlots])
{
	if (!Object)
		return false;
	const UClass* Class = Object->GetClass();
	const uint64 Epoch = UE::Object::Private::GTypeEpoch.load(std::memory_order_acquire);
	FInterfaceAnswer& Slot = Answers[(reinterpret_cast<uintptr_t>(Class) >> 6) % InterfaceAnswerSlots];
	if (Slot.Class == Class && Slot.Epoch == Epoch)
		return Slot.bImplements;
	const bool bImplements = Class->ImplementsInterface(Interface);
	Slot = {Class, Epoch, bImplements};
	return bImplements;
}

constinit thread_local FInterfaceAnswer CompSaveAnswers [[gnu::tls_model("initial-exec")]][InterfaceAnswerSlots] = {};
constinit thread_local FInterfaceAnswer ActorSaveAnswers [[gnu::tls_model("initial-exec")]][InterfaceAnswerSlots] = {};

bool IsListedType(EActorType Type)
{
	return Type == AT_Runtime || Type == AT_Placed || Type == AT_LevelScript || Type == AT_Persistent ||
	       Type == AT_Destroyed;
}

// The map's own short name for a level: a streamed level's package, else the world's.
FString GetLevelMapName(const ULevel* Level)
{
	if (Level->OwningStreamingLevel && !Level->OwningStreamingLevel->PackageNameToLoad.IsEmpty())
	{
		const FString& Package = Level->OwningStreamingLevel->PackageNameToLoad;
		int32 Slash = INDEX_NONE;
		return Package.FindLastChar('/', Slash) ? Package.Mid(Slash + 1) : Package;
	}
	return Level->OwningWorld->GetMapName();
}
} // namespace

bool FQVLActorRecorder::ImplementsActorSave(const UObject* Object)
{
	static const UClass* const Interface = UQVLActorSaveInterface::StaticClass();
	return ImplementsInterfaceCached(Object, Interface, ActorSaveAnswers);
}

bool FQVLActorRecorder::ImplementsCompSave(const UObject* Object)
{
	static const UClass* const Interface = UQVLCompSaveInterface::StaticClass();
	return ImplementsInterfaceCached(Object, Interface, CompSaveAnswers);
}

bool FQVLActorRecorder::IsNormalMultiLevelSave()
{
	const EMultiLevelSaveMethod M = UQVLPluginSettings::Get()->MultiLevelSaving;
	return M == ML_Normal || M == ML_Full;
}

bool FQVLActorRecorder::IsStreamMultiLevelSave()
{
	const EMultiLevelSaveMethod M = UQVLPluginSettings::Get()->MultiLevelSaving;
	return M == ML_Stream || M == ML_Full;
}

bool FQVLActorRecorder::IsPersistentPlayer()
{
	return UQVLPluginSettings::Get()->bPersistentPlayer && UQVLPluginSettings::Get()->MultiLevelSaving == ML_Disabled;
}

bool FQVLActorRecorder::IsPersistentGameMode()
{
	return UQVLPluginSettings::Get()->bPersistentGameMode && UQVLPluginSettings::Get()->MultiLevelSaving == ML_Disabled;
}

FString FQVLActorRecorder::GetLevelScriptName(const AActor* Actor) const
{
	if (!Actor)
		return FString();
	const ULevel* Level = Actor->GetLevel();
	if (!Level || !Level->OwningWorld)
		return Actor->GetName();
	const FString MapName = GetLevelMapName(Level);
	const UWorld* World = Level->OwningWorld;
	if (IsStreamMultiLevelSave() && UQVLPluginSettings::Get()->bDynamicLevelStreaming &&
	    !World->GetStreamingLevels().IsEmpty())
	{
		// Two instances of one map get two names.
		for (const ULevelStreaming* Streaming : World->GetStreamingLevels())
			if (Streaming && Streaming->IsA<ULevelStreamingDynamic>() && Streaming->GetLoadedLevel() == Level)
				return MapName + Streaming->GetName().Replace("LevelStreamingDynamic", "");
	}
	return MapName;
}

FString FQVLActorRecorder::GetActorSaveName(const AActor* Actor) const
{
	if (!Actor)
		return FString();
	const FString Name = Actor->GetName();
	if (IsSavedByOwnName(Actor))
		return Name;
	const FString Level = GetLevelScriptName(Actor);
	return Name.Contains(*Level) ? Name : Level + "_" + Name;
}

FName FQVLActorRecorder::GetLevelName(const UWorld* World)
{
	if (!World)
		return FName();
	FString Package = World->GetPackageName();
	const FString& Prefix = World->StreamingLevelsPrefix;
	if (!Prefix.IsEmpty())
	{
		const int32 At = Package.Find(*Prefix);
		if (At != INDEX_NONE)
			Package = Package.Left(At) + Package.Mid(At + Prefix.Len());
	}
	return FName(Package);
}

void FQVLActorRecorder::PrefetchLines(const void* Data, int64 Num)
{
	if (!Data)
		return;
	const char* Bytes = static_cast<const char*>(Data);
	for (int64 At = 0; At < Num; At += 64)
		__builtin_prefetch(Bytes + At);
}

void FQVLActorRecorder::PrefetchObject(const UObject* Object)
{
	// The members the save reads lie anywhere in the object; a large object is asked for up to a few KB.
	if (Object)
		PrefetchLines(Object, std::min(Object->GetClass()->GetPropertiesSize(), 4096));
}

namespace
{
struct FThreadComponentList
{
	TArray<UActorComponent*> List;
	bool bInUse = false;
};
thread_local FThreadComponentList ThreadComponentList [[gnu::tls_model("initial-exec")]];
} // namespace

FQVLComponentList::FQVLComponentList()
{
	FThreadComponentList& Thread = ThreadComponentList;
	if (Thread.bInUse)
		return;
	Thread.bInUse = true;
	bBorrowed = true;
	List = &Thread.List;
}

FQVLComponentList::~FQVLComponentList()
{
	if (!bBorrowed)
		return;
	List->Reset();
	ThreadComponentList.bInUse = false;
}

TArray<UActorComponent*> FQVLActorRecorder::GetComponentsToSave(AActor* Actor)
{
	TArray<UActorComponent*> List;
	GetComponentsToSave(Actor, List);
	return List;
}

void FQVLActorRecorder::GetComponentsToSave(AActor* Actor, TArray<UActorComponent*>& List)
{
	List.Reset();
	if (!ImplementsActorSave(Actor))
		return;
	// In a large world the components are rarely in the cache: their lines are asked for before the event runs,
	// so the misses overlap instead of coming one after another in the loop below.
	const TArray<UActorComponent*>& Owned = Actor->GetOwnedComponentsArray();
	for (const UActorComponent* Component : Owned)
	{
		__builtin_prefetch(Component);
		__builtin_prefetch(reinterpret_cast<const char*>(Component) + 64);
	}
	// Room for the usual list, made once rather than grown.
	List.Reserve(Owned.Num());
	// The event's list as given: entries may repeat or be none.
	IQVLActorSaveInterface::Execute_ComponentsToSave(Actor, List);
	for (UActorComponent* Component : Owned)
		if (Component && Component->IsRegistered() && ImplementsCompSave(Component) && !List.Contains(Component))
			List.Add(Component);
}

void FQVLActorRecorder::PrepareActors(int32 Data, EAsyncCheckType Mode, EPrepareType PrepareType)
{
	ActorList.Empty();
	ActorMap.Empty();
	if (Mode == CT_Load && PrepareType == PT_FullReload)
		Owner.StateFlags &= ~QVL_LevelDataInMemory;
	UWorld* World = Owner.GetWorld();
	if (!World)
		return;
	APlayerController* Player = UGameplayStatics::GetPlayerController(World, Owner.UserIndex);
	// The world's actors as TActorIterator walks them (a snapshot, pending ones skipped), read ahead.
	TArray<AActor*> Actors;
	GetWorldActors(World, AActor::StaticClass(), Actors);
	for (int32 Index = 0; Index < Actors.Num(); ++Index)
	{
		AActor* Actor = Actors[Index];
		PrefetchActorsAhead([&Actors](int32 I) { return Actors[I]; }, Index, Actors.Num());
		if (!IsValid(Actor) || !ImplementsActorSave(Actor) || Actor->ActorHasTag(SkipSaveTag))
			continue;
		if (Mode == CT_Save)
		{
			const EActorType Type = GetActorType(Actor);
			if (PrepareType == PT_RuntimeOnly && Type != AT_Runtime && Type != AT_Persistent)
				continue;
			PrepareStructSaveFlags(Actor);
			if (IsListedType(Type))
				ActorList.Add(Actor);
		}
		else if (PrepareType == PT_FullReload)
		{
			const bool bPlayerActor =
			    Player && (Actor == Player || Actor == Player->PlayerState || Actor == Player->GetPawnOrSpectator());
			if (((Data & QVL_DataPlayer) && bPlayerActor) || ((Data & QVL_DataLevel) && !bPlayerActor))
				Actor->Tags.Remove(HasLoadedTag);
			RegisterActorForSave(Actor, true);
		}
		else if (!(Actor->IsNetStartupActor() && Actor->ActorHasTag(HasLoadedTag)))
			RegisterActorForSave(Actor, true);
	}
}

void FQVLActorRecorder::RegisterActorForSave(AActor* Actor, bool bAddToMap)
{
	if (!IsValid(Actor))
		return;
	const EActorType Type = GetActorType(Actor);
	PrepareStructSaveFlags(Actor);
	if (!IsListedType(Type) && !(bAddToMap && Actor->IsNetStartupActor() && Type == AT_PlayerPawn))
		return;
	ActorList.Add(Actor);
	// An actor that is not a startup actor is saved by its own name, and a name made again from its text is the
	// same name: no text is made for it.
	if (bAddToMap)
		ActorMap.Add(Actor->IsNetStartupActor() ? FName(GetActorSaveName(Actor)) : Actor->GetFName(), Actor);
}

void FQVLActorRecorder::PrepareStructSaveFlags(AActor* Actor)
{
	if (!Actor || !UQVLPluginSettings::Get()->bAutoSaveStructs)
		return;
	MarkObjectStructProperties(Actor);
	FQVLComponentList Components;
	GetComponentsToSave(Actor, Components.Get());
	for (UActorComponent* Component : Components.Get())
		if (Component)
			MarkObjectStructProperties(Component);
}

void FQVLActorRecorder::MarkObjectStructProperties(const UObject* Object)
{
	if (!Object)
		return;
	// Every save and every load prepares every actor, but a class's members and the flags set on them never change:
	// each class is walked once. Classes are known by object index and serial number, so a class made later in a
	// freed slot is walked again. The walk runs under the lock, so no caller sees a class as done before it is.
	// Never freed: usable from static destructors.
	static std::mutex* MarkedMutex = new std::mutex();
	static std::unordered_set<uint64>* MarkedClasses = new std::unordered_set<uint64>();
	// The few classes this thread found marked last, without the lock: a class enters only once its walk is done.
	// Known by address while no type has changed or gone away since (the type epoch), so no class made later at
	// the same address is taken for one of them.
	struct FRecent
	{
		const UClass* Class = nullptr;
		uint64 Epoch = 0;
	};
	constexpr int32 RecentCount = 4;
	constinit thread_local FRecent Recent [[gnu::tls_model("initial-exec")]][RecentCount] = {};
	constinit thread_local int32 NextRecent [[gnu::tls_model("initial-exec")]] = 0;
	const UClass* const ObjectClass = Object->GetClass();
	const uint64 Epoch = UE::Object::Private::GTypeEpoch.load(std::memory_order_acquire);
	for (const FRecent& Entry : Recent)
		if (Entry.Class == ObjectClass && Entry.Epoch == Epoch)
			return;
	const FWeakObjectPtr Class(ObjectClass);
	const uint64 ClassKey = (uint64(uint32(Class.GetObjectIndex())) << 32) | uint32(Class.GetSerialNumber());
	std::lock_guard Lock(*MarkedMutex);
	if (Class.GetSerialNumber() != 0 && !MarkedClasses->insert(ClassKey).second)
	{
		Recent[NextRecent] = {ObjectClass, Epoch};
		NextRecent = (NextRecent + 1) % RecentCount;
		return;
	}
	TSet<const UScriptStruct*> Visited;
	for (FProperty* Property : TFieldRange<FProperty>(Object->GetClass()))
	{
		if (!Property->HasAnyPropertyFlags(CPF_SaveGame))
			continue;
		if (FStructProperty* Struct = dynamic_cast<FStructProperty*>(Property))
			MarkStructSaveProperties(Struct->Struct, Visited);
		else if (FArrayProperty* Array = dynamic_cast<FArrayProperty*>(Property))
		{
			if (FStructProperty* Inner = dynamic_cast<FStructProperty*>(Array->Inner))
				MarkStructSaveProperties(Inner->Struct, Visited);
		}
		else if (FMapProperty* Map = dynamic_cast<FMapProperty*>(Property))
		{
			Map->ValueProp->SetPropertyFlags(CPF_SaveGame);
			if (FStructProperty* Value = dynamic_cast<FStructProperty*>(Map->ValueProp))
				MarkStructSaveProperties(Value->Struct, Visited);
		}
	}
}

void FQVLActorRecorder::MarkStructSaveProperties(UScriptStruct* Struct, TSet<const UScriptStruct*>& Visited)
{
	// A structure may hold itself through an array or map (a tree node): each is marked once per pass.
	if (!Struct || Visited.Contains(Struct))
		return;
	Visited.Add(Struct);
	for (FProperty* Property : TFieldRange<FProperty>(Struct))
	{
		Property->SetPropertyFlags(CPF_SaveGame);
		if (FStructProperty* Inner = dynamic_cast<FStructProperty*>(Property))
			MarkStructSaveProperties(Inner->Struct, Visited);
		else if (FArrayProperty* Array = dynamic_cast<FArrayProperty*>(Property))
		{
			if (FStructProperty* Element = dynamic_cast<FStructProperty*>(Array->Inner))
				MarkStructSaveProperties(Element->Struct, Visited);
		}
		else if (FMapProperty* Map = dynamic_cast<FMapProperty*>(Property))
		{
			Map->ValueProp->SetPropertyFlags(CPF_SaveGame);
			if (FStructProperty* Value = dynamic_cast<FStructProperty*>(Map->ValueProp))
				MarkStructSaveProperties(Value->Struct, Visited);
		}
	}
}

// The records are written in their byte form, into a level body directly or through a scratch buffer read back
// into the record structures for the callers that hold records: one way of building them, so both give the same
// bytes and the same events.
namespace
{
// The record keeps its byte blocks as ranges of the one buffer it was written in: one allocation per record.
std::shared_ptr<const TArray<uint8>> KeepScratch(TArray<uint8>& Bytes)
{
	Bytes.shrink_to_fit();
	return std::make_shared<const TArray<uint8>>(std::move(Bytes));
}

template <typename TRecord>
void ReadBack(TArray<uint8>& Bytes, TRecord& Out)
{
	FQVLBodyReader Reader(KeepScratch(Bytes));
	Reader << Out;
}

// Writes a placeholder count; the returned position is where it is filled in.
int64 BeginCount(FArchive& Ar)
{
	const int64 Position = Ar.Tell();
	int32 Count = 0;
	Ar << Count;
	return Position;
}

void EndCount(FArchive& Ar, int64 Position, int32 Count)
{
	Ar.Patch(Position, &Count, sizeof(Count));
}
} // namespace

FActorSaveData FQVLActorRecorder::MakeActorSaveData(AActor* Actor, EActorType Type)
{
	FActorSaveData Record;
	if (!Actor)
		return Record;
	// Local: save events may run game code that saves again.
	TArray<uint8> Scratch;
	{
		FMemoryWriter Writer(Scratch, true);
		WriteActorRecord(Writer, Actor, Type);
	}
	ReadBack(Scratch, Record);
	return Record;
}

void FQVLActorRecorder::SaveActorData(AActor* Actor, FGameObjectSaveData& Out)
{
	if (!Actor)
		return;
	// Local: save events may run game code that saves again.
	TArray<uint8> Scratch;
	{
		FMemoryWriter Writer(Scratch, true);
		WriteActorData(Writer, Actor);
	}
	ReadBack(Scratch, Out);
}

namespace
{
// A name's bytes as a byte array (count, then EncodeNameBytes's bytes), made on the stack and written in one piece
// when the text is short and plain ASCII (nearly always).
void WriteNameBytes(FArchive& Body, const FString& Text)
{
	constexpr int32 MaxInline = 256;
	const std::string_view View = Text.View();
	if (View.size() <= size_t(MaxInline) && Text.IsPureAnsi())
	{
		uint8 Bytes[sizeof(int32) + MaxInline];
		int32 Num = 0;
		// As EncodeNameBytes: the text ends at its first zero.
		for (const char C : View)
		{
			if (C == 0)
				break;
			Bytes[sizeof(int32) + Num++] = uint8(uint8(C) - 1);
		}
		std::memcpy(Bytes, &Num, sizeof(Num));
		Body.Serialize(Bytes, int64(sizeof(int32)) + Num);
		return;
	}
	TArray<uint8> Encoded = EncodeNameBytes(Text);
	Body << Encoded;
}

// The same for a name's text, made from the name itself when it can be.
void WriteNameBytes(FArchive& Body, FName Name)
{
	uint8 Bytes[sizeof(int32) + 256];
	const int32 Num = EncodeNameBytesInto(Name, Bytes + sizeof(int32), 256);
	if (Num < 0)
	{
		WriteNameBytes(Body, Name.ToString());
		return;
	}
	std::memcpy(Bytes, &Num, sizeof(Num));
	Body.Serialize(Bytes, int64(sizeof(int32)) + Num);
}
} // namespace

void FQVLActorRecorder::WriteActorRecord(FArchive& Body, AActor* Actor, EActorType Type)
{
	FTransform Transform;
	const USceneComponent* Root = Actor->GetRootComponent();
	if (Type != AT_Persistent && Root && Root->Mobility == EComponentMobility::Movable &&
	    !Actor->ActorHasTag(SkipTransformTag) && !Actor->GetAttachParentActor())
		Transform = Root->GetComponentTransform();
	uint8 TypeByte = uint8(Type);
	// The class path first (empty for actors the level makes), then the save name.
	if (Type == AT_Runtime || Type == AT_Persistent)
		WriteNameBytes(Body, Actor->GetClass()->GetPathName());
	else
		WriteNameBytes(Body, FString());
	// Made from the name itself, without its text, when that is the save name.
	if (IsSavedByOwnName(Actor))
		WriteNameBytes(Body, Actor->GetFName());
	else
		WriteNameBytes(Body, GetActorSaveName(Actor));
	Body << Transform << TypeByte;
	WriteActorData(Body, Actor);
}

void FQVLActorRecorder::WriteActorData(FArchive& Body, AActor* Actor)
{
	const bool bInterface = ImplementsActorSave(Actor);
	if (bInterface)
	{
		if (!IsInGameThread() && UQVLPluginSettings::Get()->bPreSaveOnGameThread)
		{
			// The background save waits until the game thread has run the event.
			std::promise<void> Done;
			std::future<void> Finished = Done.get_future();
			TWeakObjectPtr<AActor> Weak(Actor);
			AsyncTask(ENamedThreads::GameThread,
			          [Weak, &Done]
			          {
				          if (AActor* Target = Weak.Get())
					          IQVLActorSaveInterface::Execute_ActorPreSave(Target);
				          Done.set_value();
			          });
			Finished.wait();
		}
		else
			IQVLActorSaveInterface::Execute_ActorPreSave(Actor);
	}
	WriteObjectBytes(Body, Actor);
	const int64 CountAt = BeginCount(Body);
	// The level script actor's components are not its own (its type is its class; the rest of the type need not be
	// worked out again).
	int32 Count = !(IsValid(Actor) && Actor->IsA<ALevelScriptActor>()) ? WriteActorComponents(Body, Actor) : 0;
	TArray<FComponentSaveData> Raw;
	if (Owner.CopyRawObjectRecords(Actor, Raw))
		for (FComponentSaveData& Record : Raw)
		{
			Body << Record;
			++Count;
		}
	EndCount(Body, CountAt, Count);
	AddLoadedTag(Actor);
	if (bInterface)
		IQVLActorSaveInterface::Execute_ActorSaved(Actor);
}

void FQVLActorRecorder::AddLoadedTag(AActor* Actor)
{
	// Once is enough: the tag is a marker, and a list that grew by one per save would slow every tag test.
	if (IsInGameThread())
	{
		Actor->Tags.AddUnique(HasLoadedTag);
		return;
	}
	// Game code reads tags on the game thread; a background save must not reallocate the list under it.
	TWeakObjectPtr<AActor> Weak(Actor);
	AsyncTask(ENamedThreads::GameThread,
	          [Weak]
	          {
		          if (AActor* Target = Weak.Get())
			          Target->Tags.AddUnique(HasLoadedTag);
	          });
}

void FQVLActorRecorder::SaveActorComponents(AActor* Actor, TArray<FComponentSaveData>& Out)
{
	// Local: save events may run game code that saves again.
	TArray<uint8> Scratch;
	int32 Count = 0;
	{
		FMemoryWriter Writer(Scratch, true);
		Count = WriteActorComponents(Writer, Actor);
	}
	FQVLBodyReader Reader(KeepScratch(Scratch));
	for (int32 I = 0; I < Count; ++I)
		Reader << Out.AddDefaulted_GetRef();
}

int32 FQVLActorRecorder::WriteActorComponents(FArchive& Body, AActor* Actor)
{
	int32 Count = 0;
	for (UActorComponent* Component : GetComponentsToSave(Actor))
	{
		if (!IsValid(Component) || !Component->IsRegistered())
			continue;
		++Count;
		WriteNameBytes(Body, Component->GetFName());
		FTransform Transform;
		if (const USceneComponent* Scene = Cast<USceneComponent>(Component))
			Transform = Scene->GetRelativeTransform();
		Body << Transform;
		if (UChildActorComponent* ChildComponent = Cast<UChildActorComponent>(Component))
		{
			// A child actor with the interface is saved as an actor of its own.
			AActor* Child = ChildComponent->GetChildActor();
			WriteObjectBytes(Body, Child && !ImplementsActorSave(Child) ? Child : nullptr);
			continue;
		}
		if (ImplementsCompSave(Component))
			IQVLCompSaveInterface::Execute_ComponentPreSave(Component);
		WriteObjectBytes(Body, Component);
	}
	return Count;
}
