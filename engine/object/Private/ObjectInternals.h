// Internal state of the object system: the object table, the name hash, the class registry and the per-thread
// construction context.
#pragma once

#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace UE::Object::Private
{
struct FObjectItem
{
	std::atomic<UObject*> Object{nullptr};
	std::atomic<int32> Serial{0};
};

// Chunked so items never move: readers on other threads index it without a lock.
class FObjectArray
{
public:
	static constexpr int32 ChunkBits = 16;
	static constexpr int32 ChunkSize = 1 << ChunkBits;
	static constexpr int32 MaxChunks = 4096;

	int32 Allocate(UObject* Object);
	void Free(int32 Index);
	FObjectItem* GetItem(int32 Index) const
	{
		if (Index < 0 || Index >= NumSlots.load(std::memory_order_acquire))
			return nullptr;
		FObjectItem* Chunk = Chunks[Index >> ChunkBits].load(std::memory_order_acquire);
		return Chunk ? &Chunk[Index & (ChunkSize - 1)] : nullptr;
	}
	int32 GetMaxIndex() const { return NumSlots.load(std::memory_order_acquire); }
	template <typename Fn>
	void ForEachObject(Fn&& Visit) const
	{
		const int32 Max = GetMaxIndex();
		for (int32 I = 0; I < Max; ++I)
			if (FObjectItem* Item = GetItem(I))
				if (UObject* Object = Item->Object.load(std::memory_order_acquire))
					Visit(Object);
	}
	int32 GetObjectCount() const { return LiveCount.load(std::memory_order_relaxed); }

private:
	std::atomic<FObjectItem*> Chunks[MaxChunks] = {};
	std::atomic<int32> NumSlots{0};
	std::atomic<int32> LiveCount{0};
	std::mutex Mutex;
	std::vector<int32> FreeList;
	int32 NextSerial = 0;
};
FObjectArray& GetObjectArray();

// (outer, name) -> object; names are unique under an outer.
class FNameHash
{
public:
	// False when the name is taken under the outer.
	bool Add(UObject* Object);
	void Remove(UObject* Object);
	UObject* Find(const UObject* Outer, FName Name) const;
	// Changes name and outer under the lock; false when the new pair is taken by another object.
	bool Move(UObject* Object, UObject* NewOuter, FName NewName);
	// Appends the objects directly inside Outer, in no particular order.
	void GetInners(const UObject* Outer, TArray<UObject*>& Out) const;

private:
	void AddInner(UObject* Object);
	void RemoveInner(UObject* Object);
	struct FKey
	{
		const UObject* Outer;
		uint64 Name;
		friend bool operator==(const FKey&, const FKey&) = default;
		friend uint32 GetTypeHash(const FKey& K) { return HashCombine(GetTypeHash(K.Outer), GetTypeHash(K.Name)); }
	};
	mutable std::shared_mutex Mutex;
	TMap<FKey, UObject*> Map;
	// The objects of each outer, so a walk over an object's sub-objects does not visit every object.
	std::unordered_map<const UObject*, std::unordered_set<UObject*>> Inners;
};
FNameHash& GetNameHash();

// Every class, for short-name lookup.
void RegisterClass(UClass* Class);
void UnregisterClass(UClass* Class);
UClass* FindClassByShortName(FName Name);

// The object being constructed on this thread, for the UObject constructor and CreateDefaultSubobject.
struct FObjectInitParams
{
	UClass* Class = nullptr;
	UObject* Outer = nullptr;
	FName Name;
	EObjectFlags Flags = RF_NoFlags;
	int32 Index = INDEX_NONE;
	UObject* Template = nullptr;
	// The object sub-objects copy from: the template, else the class default object (null while making one).
	UObject* Archetype = nullptr;
	UObject* Object = nullptr;
	FObjectInitParams* Previous = nullptr;
};
FObjectInitParams*& CurrentInitParams();
FObjectInitParams*& PendingInitParams();

struct FObjectInternals
{
	static void SetClass(UObject* Object, UClass* Class) { Object->ClassPrivate = Class; }
	static void SetOuter(UObject* Object, UObject* Outer) { Object->OuterPrivate = Outer; }
	static void SetName(UObject* Object, FName Name) { Object->NamePrivate = Name; }
	static void SetTemplate(UObject* Object, UObject* Template) { Object->TemplatePrivate = Template; }
	static UObject* GetTemplate(const UObject* Object) { return Object->TemplatePrivate; }
	static std::atomic<UObject*>& DefaultObjectSlot(const UClass* Class) { return Class->ClassDefaultObject; }
};

// Memory and table entry for an object of Class (size and alignment from the class); runs the constructor.
UObject* AllocateAndConstruct(FObjectInitParams& Params);
// Frees an object: name hash, table entry, script members, native destructor, memory.
void DestroyAndFree(UObject* Object);
// Copies reflected values into a new object (template or class default object rules) and instances
// sub-objects.
void InitializeNewObject(UObject* Object, FObjectInitParams& Params, bool bCopyTransientsFromTemplate);
void RecordRefusal(const FString& Reason);
// Makes a type object (function, struct, enum, package) without class defaults.
UObject* NewTypeObject(UClass* Class, UObject* Outer, FName Name);
} // namespace UE::Object::Private
