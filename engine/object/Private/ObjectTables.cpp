/*
 * Keeps the process-wide tables objects are found through: slots by index, a hash from outer and
 * name to object, and classes by short name, together with the tally of refused creations. Changes
 * to each table are made under that table's own mutex, while slot lookups read only atomics. The
 * name hash builds its keys from an object's current outer and name, so both must be set before
 * Add and must not change behind its back; Move changes them together with the entry. The
 * construction context is per thread and needs no lock.
 */
#include "ObjectInternals.h"
#include "UObject/ObjectErrors.h"
#include "UObject/ObjectThreadContext.h"

#include "Core/Log.h"

DEFINE_LOG_CATEGORY_STATIC(LogObject, Log, All)

namespace UE::Object::Private
{
// The tables are never destroyed: static destructors elsewhere may still look objects up at exit.
FObjectArray& GetObjectArray()
{
	// Built on first use, which the language makes thread-safe, so static constructors in other
	// files can already call this.
	static FObjectArray* Array = new FObjectArray();
	return *Array;
}

FNameHash& GetNameHash()
{
	static FNameHash* Hash = new FNameHash();
	return *Hash;
}

// Takes the most recently freed index, or else the next unused one. The upper bits of an index
// pick the chunk and the low 16 the item in it: index 65537 is item 1 of chunk 1.
int32 FObjectArray::Allocate(UObject* Object)
{
	std::lock_guard Lock(Mutex);
	int32 Index;
	if (!FreeList.empty())
	{
		Index = FreeList.back();
		FreeList.pop_back();
	}
	else
	{
		Index = NumSlots.load(std::memory_order_relaxed);
		checkf(Index < MaxChunks * ChunkSize, "object table full");
		const int32 Chunk = Index >> ChunkBits;
		// The chunk is published before NumSlots grows, so a reader that sees the new count also
		// finds the chunk.
		if (!Chunks[Chunk].load(std::memory_order_relaxed))
			Chunks[Chunk].store(new FObjectItem[ChunkSize], std::memory_order_release);
		NumSlots.store(Index + 1, std::memory_order_release);
	}
	FObjectItem& Item = Chunks[Index >> ChunkBits].load(std::memory_order_relaxed)[Index & (ChunkSize - 1)];
	// Every allocation gets a new serial, in a reused slot too, so an index remembered with its
	// old serial does not match the slot's next object. 0 is kept for freed slots.
	if (++NextSerial <= 0)
		NextSerial = 1;
	// The serial goes in before the object: a reader that sees the new pointer then sees its
	// serial as well.
	Item.Serial.store(NextSerial, std::memory_order_release);
	Item.Object.store(Object, std::memory_order_release);
	LiveCount.fetch_add(1, std::memory_order_relaxed);
	return Index;
}

// Empties the slot but keeps its chunk, so item pointers held by readers stay valid. The index may
// be handed out again by the very next Allocate.
void FObjectArray::Free(int32 Index)
{
	FObjectItem* Item = GetItem(Index);
	check(Item);
	std::lock_guard Lock(Mutex);
	Item->Serial.store(0, std::memory_order_release);
	Item->Object.store(nullptr, std::memory_order_release);
	FreeList.push_back(Index);
	LiveCount.fetch_sub(1, std::memory_order_relaxed);
}

bool FNameHash::Add(UObject* Object)
{
	std::unique_lock Lock(Mutex);
	const FKey Key{Object->GetOuter(), Object->GetFName().GetComparisonKey()};
	if (Map.Contains(Key))
		return false;
	Map.Add(Key, Object);
	AddInner(Object);
	return true;
}

// The entry goes only if it is this object's own. An object whose Add was refused can therefore be
// removed without evicting the one that holds the name.
void FNameHash::Remove(UObject* Object)
{
	std::unique_lock Lock(Mutex);
	const FKey Key{Object->GetOuter(), Object->GetFName().GetComparisonKey()};
	UObject* const* Found = Map.Find(Key);
	if (Found && *Found == Object)
	{
		Map.Remove(Key);
		RemoveInner(Object);
	}
}

// Called with Mutex held exclusively, like RemoveInner; both read the outer from the object
// itself.
void FNameHash::AddInner(UObject* Object)
{
	Inners[Object->GetOuter()].insert(Object);
}

void FNameHash::RemoveInner(UObject* Object)
{
	const auto Found = Inners.find(Object->GetOuter());
	if (Found == Inners.end())
		return;
	Found->second.erase(Object);
	// An outer with nothing left inside loses its entry, so the map does not fill up with empty
	// sets.
	if (Found->second.empty())
		Inners.erase(Found);
}

// Copies the pointers under the lock, so the caller can walk Out without holding it.
void FNameHash::GetInners(const UObject* Outer, TArray<UObject*>& Out) const
{
	std::shared_lock Lock(Mutex);
	const auto Found = Inners.find(Outer);
	if (Found != Inners.end())
		Out.Append(TArray<UObject*>(Found->second.begin(), Found->second.end()));
}

UObject* FNameHash::Find(const UObject* Outer, FName Name) const
{
	std::shared_lock Lock(Mutex);
	UObject* const* Found = Map.Find(FKey{Outer, Name.GetComparisonKey()});
	return Found ? *Found : nullptr;
}

bool FNameHash::Move(UObject* Object, UObject* NewOuter, FName NewName)
{
	std::unique_lock Lock(Mutex);
	const FKey NewKey{NewOuter, NewName.GetComparisonKey()};
	UObject* const* Existing = Map.Find(NewKey);
	// Finding the object itself is no conflict: the new name may have the same comparison key as
	// the old one.
	if (Existing && *Existing != Object)
		return false;
	const FKey OldKey{Object->GetOuter(), Object->GetFName().GetComparisonKey()};
	UObject* const* Old = Map.Find(OldKey);
	if (Old && *Old == Object)
	{
		Map.Remove(OldKey);
		// This has to come before SetOuter, because RemoveInner looks in the set of the object's
		// current outer; AddInner below then files it under the new one.
		RemoveInner(Object);
	}
	FObjectInternals::SetOuter(Object, NewOuter);
	FObjectInternals::SetName(Object, NewName);
	Map.Add(NewKey, Object);
	AddInner(Object);
	return true;
}

namespace
{
struct FClassRegistry
{
	std::mutex Mutex;
	std::unordered_map<uint64, std::vector<UClass*>> ByShortName;
};
FClassRegistry& GetClassRegistry()
{
	static FClassRegistry* Registry = new FClassRegistry();
	return *Registry;
}
} // namespace

void RegisterClass(UClass* Class)
{
	FClassRegistry& R = GetClassRegistry();
	std::lock_guard Lock(R.Mutex);
	// Several classes may share a name. Appending keeps them in order of registration, which
	// FindClassByShortName relies on to find the newest.
	R.ByShortName[Class->GetFName().GetComparisonKey()].push_back(Class);
}

void UnregisterClass(UClass* Class)
{
	FClassRegistry& R = GetClassRegistry();
	std::lock_guard Lock(R.Mutex);
	// Searches every list instead of the one for the class's present name, so a class renamed
	// since it was registered is still found.
	for (auto& [Key, List] : R.ByShortName)
		std::erase(List, Class);
}

UClass* FindClassByShortName(FName Name)
{
	FClassRegistry& R = GetClassRegistry();
	std::lock_guard Lock(R.Mutex);
	const auto It = R.ByShortName.find(Name.GetComparisonKey());
	if (It == R.ByShortName.end())
		return nullptr;
	// The newest class of that name that is still in use.
	for (auto C = It->second.rbegin(); C != It->second.rend(); ++C)
		if (!(*C)->IsUnreachable())
			return *C;
	return nullptr;
}

// Returned by reference, so the caller can both read this thread's pointer and replace it.
FObjectInitParams*& CurrentInitParams()
{
	thread_local FObjectInitParams* Current = nullptr;
	return Current;
}

FObjectInitParams*& PendingInitParams()
{
	thread_local FObjectInitParams* Pending = nullptr;
	return Pending;
}

namespace
{
std::atomic<int32> GRefusedCount{0};
std::atomic<int32> GUnexpectedCount{0};
std::atomic<int32> GExpectDepth{0};
std::mutex GLastErrorMutex;
FString GLastError;
} // namespace

void RecordRefusal(const FString& Reason)
{
	FObjectCreationErrors::RecordRefused(Reason);
}
} // namespace UE::Object::Private

using namespace UE::Object::Private;

int32 FObjectCreationErrors::GetRefusedCount()
{
	return GRefusedCount.load();
}

int32 FObjectCreationErrors::GetUnexpectedCount()
{
	return GUnexpectedCount.load();
}

FString FObjectCreationErrors::GetLastError()
{
	std::lock_guard Lock(GLastErrorMutex);
	return GLastError;
}

void FObjectCreationErrors::RecordRefused(const FString& Reason)
{
	GRefusedCount.fetch_add(1);
	{
		std::lock_guard Lock(GLastErrorMutex);
		GLastError = Reason;
	}
	// The depth is shared by all threads: while any FExpectRefusedCreation is alive, refusals
	// everywhere are logged as expected and left out of the unexpected count.
	if (GExpectDepth.load() > 0)
		UE_LOG(LogObject, Log, "Refused object creation (expected): %s", *Reason);
	else
	{
		GUnexpectedCount.fetch_add(1);
		UE_LOG(LogObject, Error, "Refused object creation: %s", *Reason);
	}
}

FExpectRefusedCreation::FExpectRefusedCreation() : Start(GRefusedCount.load())
{
	GExpectDepth.fetch_add(1);
}

FExpectRefusedCreation::~FExpectRefusedCreation()
{
	GExpectDepth.fetch_sub(1);
}

// Refusals since construction, whatever their thread: with a total of 5 at the start and 7 now,
// this is 2.
int32 FExpectRefusedCreation::GetCount() const
{
	return GRefusedCount.load() - Start;
}

FUObjectThreadContext& FUObjectThreadContext::Get()
{
	thread_local FUObjectThreadContext Context;
	return Context;
}
