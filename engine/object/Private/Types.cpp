/*
 * Implements the runtime type descriptions: structs and classes with their properties, functions
 * and interfaces, native structs, enums, function signatures and the parameter memory for a call.
 * Properties are added and given storage first, then StaticLink flattens the super chain into
 * lists that other code walks, so a super has to be linked before its children. Name and interface
 * queries walk the chain from the most derived type upwards. Changes to types are reported through
 * NoteTypeChanged, and function lookups are cached per thread against GTypeEpoch. Structs own
 * their properties and delete them, while classes, functions and templates are reported to the
 * reference collector.
 */
#include "ObjectInternals.h"
#include "UObject/BlueprintGeneratedClass.h"
#include "UObject/Enum.h"
#include "UObject/FunctionCall.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ScriptStruct.h"

#include <atomic>
#include <cstring>

using namespace UE::Object::Private;

namespace
{
// Every interface event's dispatch looks its function up by name along the super chain and the interfaces; the
// answers are remembered per thread, under the type epoch. Zero-filled slots never match: no class is null.
struct FFunctionLookup
{
	const UClass* Class;
	uint64 Name;
	uint64 Generation;
	// Null is a valid remembered answer: the name was searched for and not found.
	UFunction* Function;
};

// Tied to the shift in FindFunctionByName, which keeps the top 6 bits of a 64-bit hash (64 - 58),
// giving 0 to 63. Another size needs another shift.
constexpr uint32 FunctionLookupSlots = 64;
// The library is loaded with the program, so its thread data can sit in the initial block (no lookup call).
thread_local FFunctionLookup FunctionLookups [[gnu::tls_model("initial-exec")]][FunctionLookupSlots];
} // namespace

// Starts at 1, so it differs from the zero generation of an unused lookup slot.
std::atomic<uint64> UE::Object::Private::GTypeEpoch{1};

UStruct::~UStruct()
{
	NoteTypeChanged();
	for (FProperty* Property : OwnProperties)
		delete Property;
}

void UStruct::SetSuperStruct(UStruct* Super)
{
	SuperStruct = Super;
	NoteTypeChanged();
}

// A struct counts as a child of itself. A null Other gives false, since the walk ends before
// comparing against null.
bool UStruct::IsChildOf(const UStruct* Other) const
{
	for (const UStruct* S = this; S; S = S->SuperStruct)
		if (S == Other)
			return true;
	return false;
}

// Searches own properties before the super's, so a derived property hides an inherited one of the
// same name. It reads OwnProperties directly and so works before StaticLink.
FProperty* UStruct::FindPropertyByName(FName Name) const
{
	for (const UStruct* S = this; S; S = S->SuperStruct)
		for (FProperty* Property : S->OwnProperties)
			if (Property->GetFName() == Name)
				return Property;
	return nullptr;
}

// Takes ownership: the destructor or PurgeClass deletes the property. It shows up in AllProperties
// only after the next StaticLink.
FProperty* UStruct::AddProperty(FProperty* Property)
{
	Property->SetOwner(FFieldOwner{this, nullptr});
	OwnProperties.Add(Property);
	return Property;
}

int32 UStruct::AllocateStorage(int32 Size, int32 Alignment)
{
	// Rounds the current size up to the alignment, which must not be zero. With 13 bytes used, a
	// request for 4 bytes aligned to 8 gets offset (13 + 7) / 8 * 8 = 16, and the size becomes 20.
	const int32 Offset = (PropertiesSize + Alignment - 1) / Alignment * Alignment;
	PropertiesSize = Offset + Size;
	MinAlignment = std::max(MinAlignment, Alignment);
	return Offset;
}

// Rebuilds the flattened lists from scratch, so linking again adds no duplicates. The super's list
// is copied, not shared: a later change to the super reaches this struct only when it is linked
// again.
void UStruct::StaticLink()
{
	NoteTypeChanged();
	AllProperties.Reset();
	if (SuperStruct)
		AllProperties = SuperStruct->GetAllProperties();
	// Inherited properties come first, so an index into the super's list means the same property
	// here.
	AllProperties.Append(OwnProperties);
	ReferenceProperties.Reset();
	for (FProperty* Property : AllProperties)
		if (Property->ContainsObjectReference())
			ReferenceProperties.Add(Property);
}

void UStruct::AddReferencedObjects(FReferenceCollector& Collector)
{
	Collector.AddStableReference(SuperStruct);
}

void UClass::StaticLink()
{
	UStruct::StaticLink();
	ScriptProperties.Reset();
	if (UClass* Super = GetSuperClass())
		ScriptProperties = Super->GetScriptProperties();
	// A native class adds none of its own properties and only passes on what it inherited.
	if (!IsNative())
		ScriptProperties.Append(OwnProperties);
}

FName UClass::GetDefaultObjectName() const
{
	return FName(FString("Default__") + GetName());
}

void UClass::AddInterface(const FImplementedInterface& Entry)
{
	Interfaces.Add(Entry);
	NoteTypeChanged();
}

// An entry also counts when its interface derives from the one asked for, and interfaces of super
// classes are included.
bool UClass::ImplementsInterface(const UClass* InterfaceClass) const
{
	if (!InterfaceClass)
		return false;
	for (const UClass* C = this; C; C = C->GetSuperClass())
		for (const FImplementedInterface& Entry : C->Interfaces)
			if (Entry.Class && Entry.Class->IsChildOf(InterfaceClass))
				return true;
	return false;
}

// Matches like ImplementsInterface but passes over entries without a pointer offset, so a class
// can implement an interface and still get INDEX_NONE here.
int32 UClass::GetInterfacePointerOffset(const UClass* InterfaceClass) const
{
	for (const UClass* C = this; C; C = C->GetSuperClass())
		for (const FImplementedInterface& Entry : C->Interfaces)
			if (Entry.PointerOffset != INDEX_NONE && Entry.Class && Entry.Class->IsChildOf(InterfaceClass))
				return Entry.PointerOffset;
	return INDEX_NONE;
}

UFunction* UClass::FindFunctionByName(FName Name, bool bIncludeSuper) const
{
	// Searches of this class alone bypass the cache, because a slot does not record which kind of
	// search filled it.
	if (!bIncludeSuper)
		return SearchFunction(Name, false);
	// Read before the search: if the epoch moves on meanwhile, the answer is stored under the old
	// value and the next lookup misses instead of using it.
	const uint64 Generation = GTypeEpoch.load(std::memory_order_relaxed);
	const uint64 Key = Name.GetComparisonKey();
	const uint64 Hash = (uint64(reinterpret_cast<uintptr_t>(this)) >> 4 ^ Key) * 0x9E3779B97F4A7C15ull;
	FFunctionLookup& Slot = FunctionLookups[Hash >> 58];
	if (Slot.Class == this && Slot.Name == Key && Slot.Generation == Generation)
		return Slot.Function;
	// Found before the slot is written: an interface's own lookup shares the table.
	UFunction* Found = SearchFunction(Name, true);
	// Overwrites whatever class and name shared this slot; a collision costs a new search, never a
	// wrong answer, since all three keys are compared.
	Slot = FFunctionLookup{this, Key, Generation, Found};
	return Found;
}

// Functions of the whole super chain win over those of interfaces, so an inherited implementation
// is found before an interface's own declaration. Interfaces are searched through their cached
// lookup, which in turn covers their supers and interfaces.
UFunction* UClass::SearchFunction(FName Name, bool bIncludeSuper) const
{
	for (const UClass* C = this; C; C = bIncludeSuper ? C->GetSuperClass() : nullptr)
		if (UFunction* const* Found = C->FunctionMap.Find(Name))
			return *Found;
	if (bIncludeSuper)
		for (const UClass* C = this; C; C = C->GetSuperClass())
			for (const FImplementedInterface& Entry : C->Interfaces)
				if (Entry.Class)
					if (UFunction* Found = Entry.Class->FindFunctionByName(Name, true))
						return Found;
	return nullptr;
}

void UClass::AddFunction(UFunction* Function)
{
	FunctionMap.Add(Function->GetFName(), Function);
	NoteTypeChanged();
}

// The nearest class wins, so a template in a derived class replaces a super's template of the same
// name.
UObject* UClass::FindTemplateByName(FName Name) const
{
	if (Name.IsNone())
		return nullptr;
	for (const UClass* C = this; C; C = C->GetSuperClass())
		for (UObject* Template : C->DefaultSubobjects)
			if (Template && Template->GetFName() == Name)
				return Template;
	return nullptr;
}

// Empties the class so it can be filled again. AllProperties still points at the deleted
// properties until StaticLink at the end rebuilds it, so nothing may walk that list in between.
void UClass::PurgeClass(bool bRecompilingOnLoad)
{
	for (FProperty* Property : OwnProperties)
		delete Property;
	OwnProperties.Reset();
	FunctionMap.Empty();
	Interfaces.Reset();
	NoteTypeChanged();
	DefaultSubobjects.Reset();
	ClassDefaultObject.store(nullptr, std::memory_order_release);
	// Drops the storage of the purged properties: the next AllocateStorage starts again from the
	// end of the super's layout.
	if (UClass* Super = GetSuperClass())
		SetPropertiesSize(Super->GetPropertiesSize(), Super->GetMinAlignment());
	StaticLink();
}

void UClass::AddReferencedObjects(FReferenceCollector& Collector)
{
	UStruct::AddReferencedObjects(Collector);
	Collector.AddStableReference(ClassDefaultObject.load(std::memory_order_acquire));
	for (UObject* Template : DefaultSubobjects)
		Collector.AddStableReference(Template);
	for (const auto& Pair : FunctionMap)
		Collector.AddStableReference(Pair.Value);
	for (const FImplementedInterface& Entry : Interfaces)
		Collector.AddStableReference(Entry.Class);
}

// Lists the generated classes from most derived to base, skipping others. Out is cleared first;
// false means none was found.
bool UBlueprintGeneratedClass::GetGeneratedClassesHierarchy(const UClass* Class,
                                                            TArray<const UBlueprintGeneratedClass*>& Out)
{
	Out.Reset();
	for (const UClass* C = Class; C; C = C->GetSuperClass())
		if (const UBlueprintGeneratedClass* Generated = Cast<UBlueprintGeneratedClass>(C))
			Out.Add(Generated);
	return Out.Num() > 0;
}

void UBlueprintGeneratedClass::PurgeClass(bool bRecompilingOnLoad)
{
	UClass::PurgeClass(bRecompilingOnLoad);
	ReplicatedProperties.Reset();
	InputEventBindings.Reset();
	Timelines.Reset();
}

void UBlueprintGeneratedClass::AddReferencedObjects(FReferenceCollector& Collector)
{
	UClass::AddReferencedObjects(Collector);
	for (UObject* Timeline : Timelines)
		Collector.AddStableReference(Timeline);
}

void UScriptStruct::SetCppStructOps(const FStructOps& InOps)
{
	Ops = InOps;
	SetPropertiesSize(Ops.Size, Ops.Alignment);
}

void UScriptStruct::StaticLink()
{
	UStruct::StaticLink();
	// The native type decides size and alignment, whatever AllocateStorage may have added for the
	// members.
	SetPropertiesSize(Ops.Size, Ops.Alignment);
}

// Dest is raw memory for Count elements laid Ops.Size bytes apart; element 2 of a 12-byte struct
// starts at byte 24.
void UScriptStruct::InitializeStruct(void* Dest, int32 Count) const
{
	for (int32 I = 0; I < Count; ++I)
		Ops.Construct(static_cast<uint8*>(Dest) + I * Ops.Size);
}

void UScriptStruct::DestroyStruct(void* Dest, int32 Count) const
{
	for (int32 I = 0; I < Count; ++I)
		Ops.Destruct(static_cast<uint8*>(Dest) + I * Ops.Size);
}

void UScriptStruct::CopyScriptStruct(void* Dest, const void* Src, int32 Count) const
{
	for (int32 I = 0; I < Count; ++I)
	{
		uint8* D = static_cast<uint8*>(Dest) + I * Ops.Size;
		const uint8* S = static_cast<const uint8*>(Src) + I * Ops.Size;
		// Without reflected properties the native copy handles the whole value. Otherwise copying
		// goes property by property, and native members that are not properties are not handled by
		// this loop.
		if (AllProperties.IsEmpty())
			Ops.Copy(D, S);
		else
			for (FProperty* Property : AllProperties)
				Property->CopyCompleteValue_InContainer(D, S);
	}
}

bool UScriptStruct::CompareScriptStruct(const void* A, const void* B, uint32 PortFlags) const
{
	// A struct with neither properties nor a native comparison never compares equal, not even to
	// itself.
	if (AllProperties.IsEmpty())
		return Ops.Identical && Ops.Identical(A, B);
	for (FProperty* Property : AllProperties)
		for (int32 I = 0; I < Property->ArrayDim; ++I)
			if (!Property->Identical_InContainer(A, B, I, PortFlags))
				return false;
	return true;
}

void UEnum::SetEnums(const TArray<TPair<FName, int64>>& InNames, ECppForm InForm)
{
	Names = InNames;
	CppForm = InForm;
}

FName UEnum::GetNameByIndex(int32 Index) const
{
	return Names.IsValidIndex(Index) ? Names[Index].Key : FName();
}

// INDEX_NONE doubles as the answer for a bad index, so an entry with that same value looks no
// different; check the index where it matters.
int64 UEnum::GetValueByIndex(int32 Index) const
{
	return Names.IsValidIndex(Index) ? Names[Index].Value : INDEX_NONE;
}

// When several names share a value, the first one listed is found.
int32 UEnum::GetIndexByValue(int64 Value) const
{
	for (int32 I = 0; I < Names.Num(); ++I)
		if (Names[I].Value == Value)
			return I;
	return INDEX_NONE;
}

int32 UEnum::GetIndexByName(FName Name) const
{
	for (int32 I = 0; I < Names.Num(); ++I)
		if (Names[I].Key == Name)
			return I;
	// "EType::Value" names the same entry as "Value".
	FString Text = Name.ToString();
	// For "EType::Value" the separator is at 5, so the text from 7 on, "Value", is looked up. The
	// part before it is not checked against this enum's name.
	int32 Colon = Text.Find("::");
	if (Colon != INDEX_NONE)
	{
		const FName Short(Text.RightChop(Colon + 2));
		for (int32 I = 0; I < Names.Num(); ++I)
			if (Names[I].Key == Short)
				return I;
	}
	return INDEX_NONE;
}

FName UEnum::GetNameByValue(int64 Value) const
{
	return GetNameByIndex(GetIndexByValue(Value));
}

FString UEnum::GetNameStringByValue(int64 Value) const
{
	const int32 Index = GetIndexByValue(Value);
	return Index == INDEX_NONE ? FString() : Names[Index].Key.ToString();
}

int64 UEnum::GetValueByName(FName Name) const
{
	return GetValueByIndex(GetIndexByName(Name));
}

// The cast is unchecked: a function's outer has to be a class.
UClass* UFunction::GetOwnerClass() const
{
	return static_cast<UClass*>(GetOuter());
}

FProperty* UFunction::GetReturnProperty() const
{
	for (FProperty* Property : OwnProperties)
		if (Property->HasAnyPropertyFlags(CPF_ReturnParm))
			return Property;
	return nullptr;
}

// Parms must have room for GetParmsSize() bytes. Zeroing first gives padding a defined content
// before the properties construct their values over it.
void UFunction::InitializeParms(void* Parms) const
{
	std::memset(Parms, 0, size_t(GetParmsSize()));
	for (FProperty* Property : OwnProperties)
		Property->InitializeValue_InContainer(Parms);
}

void UFunction::DestroyParms(void* Parms) const
{
	for (FProperty* Property : OwnProperties)
		Property->DestroyValue_InContainer(Parms);
}

// Compares parameters by position, type and the five flags below; names and other flags do not
// matter. (int, float) does not match (float, int).
bool UFunction::IsSignatureCompatibleWith(const UFunction* Other) const
{
	if (!Other || Other->OwnProperties.Num() != OwnProperties.Num())
		return false;
	const EPropertyFlags Relevant = CPF_Parm | CPF_OutParm | CPF_ReturnParm | CPF_ConstParm | CPF_ReferenceParm;
	for (int32 I = 0; I < OwnProperties.Num(); ++I)
		if (!(OwnProperties[I]->GetCppType() == Other->OwnProperties[I]->GetCppType()) ||
		    (OwnProperties[I]->GetPropertyFlags() & Relevant) !=
		        (Other->OwnProperties[I]->GetPropertyFlags() & Relevant))
			return false;
	return true;
}

void UFunction::StaticLink()
{
	UStruct::StaticLink();
	FProperty* Return = GetReturnProperty();
	// Offsets must be assigned before linking, since the return value's offset is copied here.
	ReturnValueOffset = Return ? Return->GetOffset() : INDEX_NONE;
	// A return value flagged as an out parameter does not count as one. The function flag is only
	// ever added here, so linking again does not clear it.
	for (FProperty* Property : OwnProperties)
		if (Property->HasAnyPropertyFlags(CPF_OutParm) && !Property->HasAnyPropertyFlags(CPF_ReturnParm))
			FunctionFlags |= FUNC_HasOutParms;
}

namespace UE::Object::Private
{
FParmsBlock::FParmsBlock(const UFunction* InFunction) : Function(InFunction)
{
	const int32 Size = Function->GetParmsSize();
	// Small blocks avoid the heap, but a function with alignment above 16 gets heap memory however
	// small it is, as the inline buffer is not relied on for more than 16.
	Data = Size <= int32(sizeof(Inline)) && Function->GetMinAlignment() <= 16
	           ? Inline
	           : static_cast<uint8*>(
	                 ::operator new(size_t(Size), std::align_val_t(std::max<int32>(16, Function->GetMinAlignment()))));
	Function->InitializeParms(Data);
}

// The function must outlive the block with its properties and alignment unchanged: they are used
// to destroy the values, and the aligned delete has to be given the alignment used by new.
FParmsBlock::~FParmsBlock()
{
	Function->DestroyParms(Data);
	if (Data != Inline)
		::operator delete(Data, std::align_val_t(std::max<int32>(16, Function->GetMinAlignment())));
}
} // namespace UE::Object::Private
