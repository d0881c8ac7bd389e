/*
 * Duplicates an object with everything nested in it, and separately copies matching properties
 * between objects of different classes. Duplication first creates all the copies, outers before
 * their contents, and only then serialises each source to a buffer that is read back into its
 * copy. The writer and reader share one set of tables: the writer turns names and objects into
 * indices, and the reader turns them back, replacing a source object with its copy where there is
 * one. Creating before serialising is what lets objects in the group refer to each other in any
 * direction.
 */
#include "UObject/ObjectDuplication.h"

#include "ObjectInternals.h"
#include "UObject/GarbageCollection.h"

#include "Core/Log.h"
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"

#include <algorithm>
#include <unordered_map>

DEFINE_LOG_CATEGORY_STATIC(LogDuplicate, Log, All)

using namespace UE::Object::Private;

namespace
{
// Names and objects travel as indices into tables shared by the writer and the reader of one duplication.
struct FDuplicationTables
{
	TArray<FName> Names;
	std::unordered_map<uint64, int32> NameIndex;
	TArray<UObject*> Objects;
	std::unordered_map<UObject*, int32> ObjectIndex;
	// Source object -> its copy.
	std::unordered_map<const UObject*, UObject*> Copies;
};

void SetUp(FArchive& Ar, uint32 PortFlags)
{
	Ar.SetIsPersistent(true);
	// Values equal to the defaults are written too, because the object read into may not start
	// from the same values.
	Ar.SetNoDelta(true);
	Ar.SetPortFlags(PortFlags);
}

class FDuplicateWriter : public FMemoryWriter
{
public:
	FDuplicateWriter(TArray<uint8>& Bytes, FDuplicationTables& InTables, uint32 PortFlags)
	    : FMemoryWriter(Bytes, true), Tables(InTables)
	{
		SetUp(*this, PortFlags);
	}
	bool StoresNamesAsText() const override { return false; }
	FArchive& operator<<(FName& Name) override
	{
		// Both indices form the key: display 5 and comparison 3 give 0x0000000500000003. Names
		// that compare equal but are spelled differently get separate entries and keep their
		// spelling.
		const uint64 Key = (uint64(Name.GetDisplayIndex()) << 32) | Name.GetComparisonIndex();
		// The array's length is the next free index, and is used only if the name is new; a known
		// name keeps its first index.
		auto [It, bAdded] = Tables.NameIndex.try_emplace(Key, Tables.Names.Num());
		if (bAdded)
			Tables.Names.Add(Name);
		int32 Index = It->second;
		*this << Index;
		return *this;
	}
	FArchive& operator<<(UObject*& Object) override
	{
		// Null travels as INDEX_NONE and takes no table entry.
		int32 Index = INDEX_NONE;
		if (Object)
		{
			auto [It, bAdded] = Tables.ObjectIndex.try_emplace(Object, Tables.Objects.Num());
			if (bAdded)
				Tables.Objects.Add(Object);
			Index = It->second;
		}
		*this << Index;
		return *this;
	}

private:
	FDuplicationTables& Tables;
};

class FDuplicateReader : public FMemoryReader
{
public:
	FDuplicateReader(const TArray<uint8>& Bytes, FDuplicationTables& InTables, uint32 PortFlags)
	    : FMemoryReader(Bytes, true), Tables(InTables)
	{
		SetUp(*this, PortFlags);
	}
	bool StoresNamesAsText() const override { return false; }
	FArchive& operator<<(FName& Name) override
	{
		int32 Index = INDEX_NONE;
		*this << Index;
		// An index outside the table marks the archive as failed and gives an empty name, so Name
		// never keeps a stale value.
		if (Tables.Names.IsValidIndex(Index))
			Name = Tables.Names[Index];
		else
		{
			SetError();
			Name = FName();
		}
		return *this;
	}
	FArchive& operator<<(UObject*& Object) override
	{
		int32 Index = INDEX_NONE;
		*this << Index;
		Object = nullptr;
		if (Index == INDEX_NONE || IsError())
			return *this;
		if (!Tables.Objects.IsValidIndex(Index))
		{
			SetError();
			return *this;
		}
		Object = Tables.Objects[Index];
		// An object inside the duplicated group is swapped for its copy; one outside has no entry,
		// so the copy goes on referring to the original.
		auto It = Tables.Copies.find(Object);
		if (It != Tables.Copies.end())
			Object = It->second;
		return *this;
	}

private:
	FDuplicationTables& Tables;
};

EObjectFlags CopyFlags(const UObject* Source)
{
	// The copy is neither a class default object nor loaded from disk, so flags saying so must not
	// carry over.
	return EObjectFlags(Source->GetFlags() & ~(RF_ClassDefaultObject | RF_WasLoaded | RF_NeedPostLoad));
}

// The copy is made from the source's own archetype, so later deltas compare against the same values.
UObject* TemplateFor(const UObject* Source)
{
	UObject* Archetype = Source->GetArchetype();
	// Null leaves the choice to NewObject. It is returned when the archetype is missing, is the
	// source itself, is a class default object, or is not of the source's class.
	if (!Archetype || Archetype == Source || Archetype->HasAnyFlags(RF_ClassDefaultObject) ||
	    !Archetype->IsA(Source->GetClass()))
		return nullptr;
	return Archetype;
}

int32 DepthBelow(const UObject* Object, const UObject* Root)
{
	int32 Depth = 0;
	// The root gives 0, its direct inner 1, an inner of that 2.
	for (const UObject* O = Object; O && O != Root; O = O->GetOuter())
		++Depth;
	return Depth;
}

bool IsCopyTarget(const FDuplicationTables& Tables, const UObject* Object)
{
	// The map is keyed by source, so finding a copy means scanning the values.
	for (const auto& Pair : Tables.Copies)
		if (Pair.second == Object)
			return true;
	return false;
}
} // namespace

UObject* StaticDuplicateObject(const UObject* SourceIn, UObject* NewOuter, FName Name, EDuplicateMode Mode)
{
	if (!SourceIn)
		return nullptr;
	UObject* Source = const_cast<UObject*>(SourceIn);
	if (!NewOuter)
		NewOuter = GetTransientPackage();
	const uint32 PortFlags = uint32(PPF_Duplicate) | (Mode == EDuplicateMode::PIE ? uint32(PPF_DuplicateForPIE) : 0u);
	// Held until the function returns, since the objects gathered and created here are held only
	// by local containers the collector does not see.
	FGCScopeGuard Guard;

	// Everything inside Source, found through the outers' tables rather than a walk over every object.
	TArray<UObject*> Subobjects;
	TArray<UObject*> Inside;
	GetNameHash().GetInners(Source, Inside);
	// The loop appends the inners of each object to the list it is walking, so it reaches any
	// depth. It goes by index because growth can move the array. It finishes before the first copy
	// is made, so a NewOuter inside Source does not cause the copy to be copied.
	for (int32 I = 0; I < Inside.Num(); ++I)
	{
		UObject* Object = Inside[I];
		GetNameHash().GetInners(Object, Inside);
		if (!Object->IsUnreachable() && !Object->IsGarbage() && !Object->IsUnderConstruction())
			Subobjects.Add(Object);
	}
	// Outers are copied before what they contain; within one depth, in object-table order.
	std::sort(Subobjects.begin(), Subobjects.end(),
	          [&](const UObject* A, const UObject* B)
	          {
		          const int32 DepthA = DepthBelow(A, Source);
		          const int32 DepthB = DepthBelow(B, Source);
		          return DepthA != DepthB ? DepthA < DepthB : A->GetUniqueID() < B->GetUniqueID();
	          });

	UClass* Class = Source->GetClass();
	FName TargetName = Name.IsNone() ? Source->GetFName() : Name;
	// Duplicating into the same outer without a name meets the source's own name here and gets a
	// unique one.
	if (StaticFindObjectFast(nullptr, NewOuter, TargetName))
		TargetName = MakeUniqueObjectName(NewOuter, Class, TargetName);
	UObject* Copy = NewObject<UObject>(NewOuter, Class, TargetName, CopyFlags(Source), TemplateFor(Source));
	if (!Copy)
		return nullptr;

	FDuplicationTables Tables;
	TArray<TPair<UObject*, UObject*>> Order;
	Tables.Copies[Source] = Copy;
	Order.Add({Source, Copy});
	for (UObject* Sub : Subobjects)
	{
		// Outers come first in the sorted list, so a missing entry means the outer was filtered
		// out or could not be created; what it contains is left out too.
		auto OuterCopy = Tables.Copies.find(Sub->GetOuter());
		if (OuterCopy == Tables.Copies.end())
			continue;
		// Sub-objects the copy already made from its class templates are filled rather than made twice.
		UObject* Existing = StaticFindObjectFast(nullptr, OuterCopy->second, Sub->GetFName());
		UObject* SubCopy = nullptr;
		// Reuse needs the exact class, and an object that does not already serve as another
		// source's copy, or two sources would be written into one.
		if (Existing && Existing->GetClass() == Sub->GetClass() && !IsCopyTarget(Tables, Existing))
			SubCopy = Existing;
		else
		{
			FName SubName = Sub->GetFName();
			if (Existing)
			{
				SubName = MakeUniqueObjectName(OuterCopy->second, Sub->GetClass(), SubName);
				UE_LOG(LogDuplicate, Warning, "Duplicate: \"%s\" is taken in the copy; using \"%s\"", *Sub->GetName(),
				       *SubName.ToString());
			}
			SubCopy = NewObject<UObject>(OuterCopy->second, Sub->GetClass(), SubName, CopyFlags(Sub), TemplateFor(Sub));
		}
		if (!SubCopy)
			continue;
		Tables.Copies[Sub] = SubCopy;
		Order.Add({Sub, SubCopy});
	}

	for (const TPair<UObject*, UObject*>& Pair : Order)
	{
		// A fresh buffer for each object, while the tables carry on. A failure is logged and the
		// loop continues, so the caller still gets Copy.
		TArray<uint8> Bytes;
		FDuplicateWriter Writer(Bytes, Tables, PortFlags);
		Pair.Key->Serialize(Writer);
		FDuplicateReader Reader(Bytes, Tables, PortFlags);
		Pair.Value->Serialize(Reader);
		if (Writer.IsError() || Reader.IsError())
			UE_LOG(LogDuplicate, Warning, "Duplicate: serialising \"%s\" failed", *Pair.Key->GetPathName());
	}
	return Copy;
}

// Goes through the new object's properties and takes those the old class has under the same name,
// with the same array size and type; the rest keep their values. Object references are copied as
// they are, with no remapping to copies.
void CopyPropertiesForUnrelatedObjects(const UObject* Old, UObject* New)
{
	if (!Old || !New || Old == New)
		return;
	const UClass* OldClass = Old->GetClass();
	for (FProperty* Property : New->GetClass()->GetAllProperties())
	{
		const FProperty* OldProperty = OldClass->FindPropertyByName(Property->GetFName());
		if (!OldProperty || OldProperty->ArrayDim != Property->ArrayDim || !Property->SameType(OldProperty))
			continue;
		Property->CopyCompleteValue(Property->ContainerPtrToValuePtr(New), OldProperty->ContainerPtrToValuePtr(Old));
	}
}
