// Arrays, maps and sets: copying, comparing, text forms and tagged values.
#include "ObjectInternals.h"
#include "Serialization/TaggedStream.h"
#include "UObject/Enum.h"
#include "UObject/GarbageCollection.h"
#include "UObject/PropertyTypes.h"
#include "UObject/ScriptStruct.h"

#include <cmath>
#include <cstring>
#include <typeinfo>

using namespace UE::Object::PropertyText;
using namespace UE::Object::Private;

// Arrays

FArrayProperty::FArrayProperty(const FPropertyParams& Params, FCppTypeId Type, int32 Size, int32 Align,
                               FProperty* InInner, const FScriptArrayOps& InOps)
    : FProperty(Params, Size, Align, Type), Inner(InInner), Ops(InOps)
{
	Kind = EPropertyKind::Array;
	// Worked out once from the inner property, which must have its final flags by now; later
	// changes to them do not reach the array.
	bContainsObjectReference = Inner->ContainsObjectReference();
	if (Inner->HasAnyPropertyFlags(CPF_InstancedReference | CPF_ContainsInstancedReference))
		SetPropertyFlags(CPF_ContainsInstancedReference);
}

FArrayProperty::~FArrayProperty()
{
	// The array property owns its inner property, so Inner must not be shared with another one.
	delete Inner;
}

void FArrayProperty::CopySingleValue(void* Dest, const void* Src) const
{
	if (Dest == Src)
		return;
	FScriptArrayHelper From(this, Src);
	FScriptArrayHelper To(this, Dest);
	const int32 Num = From.Num();
	// The destination gets its final count first, so every element has a slot to be copied into.
	To.Resize(Num);
	for (int32 I = 0; I < Num; ++I)
		Inner->CopySingleValue(To.GetRawPtr(I), From.GetRawPtr(I));
}

// Order counts: elements are compared index by index, stopping at the first difference.
bool FArrayProperty::Identical(const void* A, const void* B, uint32 PortFlags) const
{
	FScriptArrayHelper X(this, A);
	FScriptArrayHelper Y(this, B);
	if (X.Num() != Y.Num())
		return false;
	for (int32 I = 0; I < X.Num(); ++I)
		if (!Inner->Identical(X.GetRawPtr(I), Y.GetRawPtr(I), PortFlags))
			return false;
	return true;
}

FString FArrayProperty::GetCPPType() const
{
	return FString("TArray<") + Inner->GetCPPType() + ">";
}

// Elements are joined by commas inside parentheses, with none after the last; an empty array gives
// "()".
void FArrayProperty::ExportTextItem(FString& Out, const void* Value) const
{
	FScriptArrayHelper Helper(this, Value);
	Out += '(';
	for (int32 I = 0; I < Helper.Num(); ++I)
	{
		if (I)
			Out += ',';
		Inner->ExportTextItem(Out, Helper.GetRawPtr(I));
	}
	Out += ')';
}

// Text that does not open with a parenthesis leaves the array as it was. After that the old
// elements are gone, and a later failure leaves those read so far, including the one that failed.
bool FArrayProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	FScriptArrayHelper Helper(this, Value);
	if (!Consume(Buffer, '('))
		return false;
	Helper.EmptyValues();
	// The empty form is handled before the loop, which expects an element on every pass.
	if (Consume(Buffer, ')'))
		return true;
	for (;;)
	{
		// The element is added first and parsed in place. It is addressed through its index each
		// time, since adding another may move the array's memory.
		const int32 Index = Helper.AddValue();
		if (!Inner->ImportTextItem(Buffer, Helper.GetRawPtr(Index)))
			return false;
		if (Consume(Buffer, ')'))
			return true;
		if (!Consume(Buffer, ','))
			return false;
	}
}

void FArrayProperty::AddReferencedObjects(FReferenceCollector& Collector, void* Value) const
{
	FScriptArrayHelper Helper(this, Value);
	const int32 Num = Helper.Num();
	for (int32 I = 0; I < Num; ++I)
		Inner->AddReferencedObjects(Collector, Helper.GetRawPtr(I));
}

// Two arrays match when their inner types do, so the comparison goes down through nested
// containers.
bool FArrayProperty::SameType(const FProperty* Other) const
{
	const FArrayProperty* A = CastField<FArrayProperty>(Other);
	return A && Inner->SameType(A->Inner);
}

// Maps

namespace
{
// Keys hold their hash position: references in them are reported but never cleared.
class FKeyCollector : public FReferenceCollector
{
public:
	explicit FKeyCollector(FReferenceCollector& InInner) : Inner(InInner) {}
	void HandleObjectReference(UObject*& Object, bool bAllowClear) override
	{
		// The caller's bAllowClear is dropped on purpose: a key set to null in place would still
		// be filed under its old hash, and lookups would miss it.
		Inner.HandleObjectReference(Object, false);
	}

private:
	FReferenceCollector& Inner;
};
} // namespace

FMapProperty::FMapProperty(const FPropertyParams& Params, FCppTypeId Type, int32 Size, int32 Align, FProperty* InKey,
                           FProperty* InValue, const FScriptMapOps& InOps)
    : FProperty(Params, Size, Align, Type), KeyProp(InKey), ValueProp(InValue), Ops(InOps)
{
	Kind = EPropertyKind::Map;
	// One side with references is enough for the collector to have to walk the map. For instanced
	// references only the value's flags are passed up, not the key's.
	bContainsObjectReference = KeyProp->ContainsObjectReference() || ValueProp->ContainsObjectReference();
	if (ValueProp->HasAnyPropertyFlags(CPF_InstancedReference | CPF_ContainsInstancedReference))
		SetPropertyFlags(CPF_ContainsInstancedReference);
}

FMapProperty::~FMapProperty()
{
	delete KeyProp;
	delete ValueProp;
}

// Pair order does not matter. Keys are unique, so with equal counts it is enough that each key of
// A is in B with an identical value.
bool FMapProperty::Identical(const void* A, const void* B, uint32 PortFlags) const
{
	FScriptMapHelper X(this, A);
	FScriptMapHelper Y(this, B);
	if (X.Num() != Y.Num())
		return false;
	bool bSame = true;
	X.ForEachPair(
	    [&](const void* Key, void* Value)
	    {
		    // The walk has no early exit, so after the first difference the lookups are skipped:
		    // Other stays null and keeps bSame false.
		    const void* Other = bSame ? Y.FindValue(Key) : nullptr;
		    bSame = Other && ValueProp->Identical(Value, Other, PortFlags);
	    });
	return bSame;
}

FString FMapProperty::GetCPPType() const
{
	return FString("TMap<") + KeyProp->GetCPPType() + ", " + ValueProp->GetCPPType() + ">";
}

// Gives "((K1,V1),(K2,V2))", with the pairs in the order the map is walked.
void FMapProperty::ExportTextItem(FString& Out, const void* Value) const
{
	FScriptMapHelper Helper(this, Value);
	Out += '(';
	bool bFirst = true;
	Helper.ForEachPair(
	    [&](const void* Key, void* PairValue)
	    {
		    if (!bFirst)
			    Out += ',';
		    bFirst = false;
		    Out += '(';
		    KeyProp->ExportTextItem(Out, Key);
		    Out += ',';
		    ValueProp->ExportTextItem(Out, PairValue);
		    Out += ')';
	    });
	Out += ')';
}

// Each pair is parsed into scratch memory and added only when complete, because a key's place in
// the map depends on its finished value. The old pairs are dropped once the opening parenthesis is
// seen; on failure the pairs already added stay.
bool FMapProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	FScriptMapHelper Helper(this, Value);
	if (!Consume(Buffer, '('))
		return false;
	Helper.EmptyValues();
	if (Consume(Buffer, ')'))
		return true;
	// Scratch key and value, built with the members' own operations.
	TArray<uint8> KeyStorage, ValueStorage;
	// Rounding up to a multiple of 16 skips at most 15 bytes, which the 16 extra make room for.
	// Storage at 0x1008 gives 0x1010, 8 bytes in.
	KeyStorage.SetNum(KeyProp->GetElementSize() + 16);
	ValueStorage.SetNum(ValueProp->GetElementSize() + 16);
	void* Key = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(KeyStorage.GetData()) + 15) & ~uintptr_t(15));
	void* PairValue =
	    reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(ValueStorage.GetData()) + 15) & ~uintptr_t(15));
	bool bOk = true;
	while (bOk)
	{
		// Each pass builds both values afresh and destroys them below whether or not parsing
		// worked, so nothing leaks and nothing carries over to the next pair.
		KeyProp->InitializeValue(Key);
		ValueProp->InitializeValue(PairValue);
		// The chain stops at the first part that does not match and leaves the cursor there.
		bOk = Consume(Buffer, '(') && KeyProp->ImportTextItem(Buffer, Key) && Consume(Buffer, ',') &&
		      ValueProp->ImportTextItem(Buffer, PairValue) && Consume(Buffer, ')');
		if (bOk)
			Helper.AddPair(Key, PairValue);
		KeyProp->DestroyValue(Key);
		ValueProp->DestroyValue(PairValue);
		// A closing parenthesis ends the loop with bOk still true. Otherwise a comma must follow,
		// and without one the next test of bOk ends it as a failure.
		if (!bOk || Consume(Buffer, ')'))
			break;
		bOk = Consume(Buffer, ',');
	}
	return bOk;
}

void FMapProperty::AddReferencedObjects(FReferenceCollector& Collector, void* Value) const
{
	FScriptMapHelper Helper(this, Value);
	FKeyCollector KeyCollector(Collector);
	// Asked once for the whole map, so a side without references costs no call per pair.
	const bool bKeys = KeyProp->ContainsObjectReference();
	const bool bValues = ValueProp->ContainsObjectReference();
	Helper.ForEachPair(
	    [&](const void* Key, void* PairValue)
	    {
		    // Keys go through KeyCollector and so are never cleared, while values go to the
		    // caller's collector, which may clear them.
		    if (bKeys)
			    KeyProp->AddReferencedObjects(KeyCollector, const_cast<void*>(Key));
		    if (bValues)
			    ValueProp->AddReferencedObjects(Collector, PairValue);
	    });
}

bool FMapProperty::SameType(const FProperty* Other) const
{
	const FMapProperty* M = CastField<FMapProperty>(Other);
	return M && KeyProp->SameType(M->KeyProp) && ValueProp->SameType(M->ValueProp);
}

// Sets

FSetProperty::FSetProperty(const FPropertyParams& Params, FCppTypeId Type, int32 Size, int32 Align,
                           FProperty* InElement, const FScriptSetOps& InOps)
    : FProperty(Params, Size, Align, Type), ElementProp(InElement), Ops(InOps)
{
	Kind = EPropertyKind::Set;
	bContainsObjectReference = ElementProp->ContainsObjectReference();
}

FSetProperty::~FSetProperty()
{
	delete ElementProp;
}

// A set holds no duplicates, so equal counts and every element of A found in B mean the sets are
// equal. Equality is the set's own lookup, and PortFlags plays no part.
bool FSetProperty::Identical(const void* A, const void* B, uint32 PortFlags) const
{
	FScriptSetHelper X(this, A);
	FScriptSetHelper Y(this, B);
	if (X.Num() != Y.Num())
		return false;
	bool bSame = true;
	X.ForEachElement([&](const void* E) { bSame = bSame && Y.Contains(E); });
	return bSame;
}

FString FSetProperty::GetCPPType() const
{
	return FString("TSet<") + ElementProp->GetCPPType() + ">";
}

void FSetProperty::ExportTextItem(FString& Out, const void* Value) const
{
	FScriptSetHelper Helper(this, Value);
	Out += '(';
	bool bFirst = true;
	Helper.ForEachElement(
	    [&](const void* E)
	    {
		    if (!bFirst)
			    Out += ',';
		    bFirst = false;
		    ElementProp->ExportTextItem(Out, E);
	    });
	Out += ')';
}

// Works like the map's import, with one scratch element per pass: it is parsed completely before
// AddElement, since its place in the set depends on its value.
bool FSetProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	FScriptSetHelper Helper(this, Value);
	if (!Consume(Buffer, '('))
		return false;
	Helper.EmptyElements();
	if (Consume(Buffer, ')'))
		return true;
	TArray<uint8> Storage;
	Storage.SetNum(ElementProp->GetElementSize() + 16);
	// The address is rounded up to 16 bytes within the spare space, as for map keys.
	void* Element = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(Storage.GetData()) + 15) & ~uintptr_t(15));
	bool bOk = true;
	while (bOk)
	{
		ElementProp->InitializeValue(Element);
		bOk = ElementProp->ImportTextItem(Buffer, Element);
		if (bOk)
			Helper.AddElement(Element);
		ElementProp->DestroyValue(Element);
		if (!bOk || Consume(Buffer, ')'))
			break;
		bOk = Consume(Buffer, ',');
	}
	return bOk;
}

void FSetProperty::AddReferencedObjects(FReferenceCollector& Collector, void* Value) const
{
	FScriptSetHelper Helper(this, Value);
	// A set's elements are its keys, so all of them are reported through the collector that
	// forbids clearing.
	FKeyCollector KeyCollector(Collector);
	Helper.ForEachElement([&](const void* E)
	                      { ElementProp->AddReferencedObjects(KeyCollector, const_cast<void*>(E)); });
}

bool FSetProperty::SameType(const FProperty* Other) const
{
	const FSetProperty* S = CastField<FSetProperty>(Other);
	return S && ElementProp->SameType(S->ElementProp);
}

// Tagged values. Arrays: the count, then the elements as values of the inner type; struct elements follow one inner
// tag. Sets and maps: a count of entries to remove (always 0 when written; read and skipped), the count, the
// elements or key and value pairs.

void FArrayProperty::GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const
{
	// ValueTypeName is left untouched; only a map has a second type to fill in.
	TypeName = Inner->GetID();
}

bool FArrayProperty::IsTaggedSerializable() const
{
	return Inner->IsTaggedSerializable();
}

int64 FArrayProperty::GetTaggedMinBytes() const
{
	// The int32 count, which an empty array writes too.
	return 4;
}

namespace
{
// An element, key or value written into a value writer (where a container inside a tag is made): numbers, names and
// short strings go where they belong with no call through the property or the archive's table, anything else (or
// a string that does not fit) through the property's own write. The bytes are the same either way.
void WriteElement(const FProperty* P, const FProperty::FTaggedType& K, FTagValueWriter& Ar, void* Value)
{
	using EText = FProperty::FTaggedType::EText;
	// Num is the number of bytes encoded straight into the writer's free room, and they count only
	// once committed. The room is capped at INT32_MAX because the encoder takes an int32. With no
	// room, or a result of 0, nothing is committed and the property writes the string itself.
	if (K.bRawBytes)
		Ar.Serialize(Value, P->GetElementSize());
	else if (K.TextValue == EText::Name)
		Ar << *static_cast<FName*>(Value);
	else if (const int32 Num = K.TextValue == EText::String && Ar.Free() > 0
	                               ? UE::Core::EncodeStringAsText(*static_cast<const FString*>(Value), Ar.Room(),
	                                                              int32(std::min<int64>(Ar.Free(), INT32_MAX)))
	                               : 0;
	         Num > 0)
		Ar.Commit(Num);
	else
		P->WriteTaggedValue(Ar, Value);
}
} // namespace

// Writes the count and then the elements in one of three ways: one block for raw bytes,
// WriteElement for a value writer, or the inner property's own write, inside a tag when the
// elements are structs.
void FArrayProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	FScriptArrayHelper Helper(this, Value);
	int32 Num = Helper.Num();
	Ar << Num;
	const FTaggedType& InnerKind = TaggedTypeOf(Inner);
	if (InnerKind.bRawBytes)
	{
		// Raw elements lie next to each other, so one call writes them all: 100 elements of 4
		// bytes make 400 bytes. An empty array has no element 0 to point at.
		if (Num > 0)
			Ar.Serialize(Helper.GetRawPtr(0), int64(Num) * Inner->GetElementSize());
		return;
	}
	// Comparing typeid demands exactly this class, not one derived from it, which makes the cast
	// below valid. Struct elements are kept out because their inner tag has to be written first.
	if (!InnerKind.bStruct && typeid(Ar) == typeid(FTagValueWriter))
	{
		FTagValueWriter& Values = static_cast<FTagValueWriter&>(Ar);
		for (int32 I = 0; I < Num; ++I)
			WriteElement(Inner, InnerKind, Values, Helper.GetRawPtr(I));
		return;
	}
	// -1 means that no inner tag was opened, and EndTag is then skipped. Start is taken after the
	// tag, at the first element's byte.
	const int64 SizePos = InnerKind.bStruct ? BeginInnerStructTag(Ar, GetFName(), InnerKind.TypeName) : -1;
	const int64 Start = Ar.Tell();
	for (int32 I = 0; I < Num; ++I)
		Inner->WriteTaggedValue(Ar, Helper.GetRawPtr(I));
	if (SizePos >= 0)
		EndTag(Ar, SizePos, Start);
}

// False only when the inner struct tag is not accepted. Other trouble gives true, and the
// archive's error state tells of failed reads.
bool FArrayProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	FScriptArrayHelper Helper(this, Value);
	const FTaggedType& InnerKind = TaggedTypeOf(Inner);
	int32 Num = 0;
	// The smallest size of an element lets an impossible count be refused before memory is taken:
	// with 40 bytes left and at least 4 per element, more than 10 cannot be real. A refused count
	// empties the array.
	if (!ReadTaggedCount(Ar, Limit, InnerKind.MinBytes, Num))
	{
		Helper.EmptyValues();
		return true;
	}
	// Checked before the array is emptied, so a refused tag leaves the old elements in place.
	if (InnerKind.bStruct && !ReadInnerStructTag(Ar, InnerKind.TypeName, Limit))
		return false;
	Helper.EmptyValues();
	if (InnerKind.bRawBytes)
	{
		Helper.Resize(Num);
		if (Num > 0)
			Ar.Serialize(Helper.GetRawPtr(0), int64(Num) * Inner->GetElementSize());
		return true;
	}
	// One element at a time, so damaged data stops growing the array as soon as the bytes run out.
	for (int32 I = 0; I < Num && !Ar.IsError(); ++I)
		Inner->ReadTaggedValue(Ar, Helper.GetRawPtr(Helper.AddValue()), Limit);
	return true;
}

void FMapProperty::GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const
{
	TypeName = KeyProp->GetID();
	ValueTypeName = ValueProp->GetID();
}

bool FMapProperty::IsTaggedSerializable() const
{
	return KeyProp->IsTaggedSerializable() && ValueProp->IsTaggedSerializable();
}

int64 FMapProperty::GetTaggedMinBytes() const
{
	// Two int32 values, the entries to remove and the count, are there even for an empty map.
	return 8;
}

void FMapProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	FScriptMapHelper Helper(this, Value);
	int32 Removed = 0;
	int32 Num = Helper.Num();
	// Removed is written even though it is 0, because the reader expects it ahead of the count.
	Ar << Removed << Num;
	if (typeid(Ar) == typeid(FTagValueWriter))
	{
		FTagValueWriter& Values = static_cast<FTagValueWriter&>(Ar);
		const FProperty::FTaggedType& KeyKind = TaggedTypeOf(KeyProp);
		const FProperty::FTaggedType& ValueKind = TaggedTypeOf(ValueProp);
		Helper.ForEachPair(
		    [&](const void* Key, void* PairValue)
		    {
			    WriteElement(KeyProp, KeyKind, Values, const_cast<void*>(Key));
			    WriteElement(ValueProp, ValueKind, Values, PairValue);
		    });
		return;
	}
	// Any other archive gets the same bytes through the properties' own virtual writes.
	Helper.ForEachPair(
	    [&](const void* Key, void* PairValue)
	    {
		    KeyProp->WriteTaggedValue(Ar, const_cast<void*>(Key));
		    ValueProp->WriteTaggedValue(Ar, PairValue);
	    });
}

namespace
{
// How a map or set reads one key, value or element: numbers and names straight from the archive (with no call
// through the property when the archive's type is known), anything else through the property's own read.
enum class EElementRead : uint8
{
	Property,
	Raw,
	Name,
};

// Strings have a shortcut when written but none here: they are read through their property.
EElementRead ElementReadOf(const FProperty::FTaggedType& Kind)
{
	if (Kind.bRawBytes)
		return EElementRead::Raw;
	if (Kind.TextValue == FProperty::FTaggedType::EText::Name)
		return EElementRead::Name;
	return EElementRead::Property;
}

// The same as the property's ReadTaggedValue for the kinds read straight.
template <typename TArchive>
void ReadElement(const FProperty* P, EElementRead How, TArchive& Ar, void* Value, int64 Limit)
{
	switch (How)
	{
	case EElementRead::Raw:
		Ar.Serialize(Value, P->GetElementSize());
		break;
	case EElementRead::Name:
		Ar << *static_cast<FName*>(Value);
		break;
	default:
		P->ReadTaggedValue(Ar, Value, Limit);
		break;
	}
}

// A number or name read overwrites the whole value (zeros or none when it fails), so its scratch needs no reset.
void ResetScratch(FScratchValue& Scratch, EElementRead How)
{
	// Only a value read through its property can carry something over from the entry before.
	if (How == EElementRead::Property)
		Scratch.Reset();
}

// Reads past the keys to remove, then the count, and then fills the map pair by pair. One scratch
// key and one scratch value serve all the pairs, and pairs are added only after both reads
// succeed.
template <typename TArchive>
void ReadMapPairs(const FMapProperty& Map, TArchive& Ar, void* Value, int64 Limit)
{
	FScriptMapHelper Helper(&Map, Value);
	const FProperty::FTaggedType& KeyKind = TaggedTypeOf(Map.KeyProp);
	const FProperty::FTaggedType& ValueKind = TaggedTypeOf(Map.ValueProp);
	const EElementRead KeyRead = ElementReadOf(KeyKind);
	const EElementRead ValueRead = ElementReadOf(ValueKind);
	FScratchValue Key(Map.KeyProp);
	FScratchValue PairValue(Map.ValueProp);
	// Keys to remove describe a change against defaults; the pairs that follow replace the whole map anyway.
	int32 Removed = 0;
	if (ReadTaggedCount(Ar, Limit, KeyKind.MinBytes, Removed))
		for (int32 I = 0; I < Removed && !Ar.IsError(); ++I)
		{
			// The key is thrown away, but it has to be read to bring the archive to the count of
			// pairs behind it.
			ReadElement(Map.KeyProp, KeyRead, Ar, Key.Get(), Limit);
			ResetScratch(Key, KeyRead);
		}
	int32 Num = 0;
	// A pair takes at least the two minimums together: with 4 for the key and 8 for the value, 120
	// bytes hold no more than 10 pairs.
	const bool bCount = !Ar.IsError() && ReadTaggedCount(Ar, Limit, KeyKind.MinBytes + ValueKind.MinBytes, Num);
	if (!bCount)
	{
		// Without a usable count the map ends up empty instead of keeping its old pairs.
		Helper.EmptyValues();
		return;
	}
	// The count is bounded by the bytes left, so room for it is made up front (and the map's memory kept).
	Helper.ResetValues(Num);
	for (int32 I = 0; I < Num && !Ar.IsError(); ++I)
	{
		ReadElement(Map.KeyProp, KeyRead, Ar, Key.Get(), Limit);
		ReadElement(Map.ValueProp, ValueRead, Ar, PairValue.Get(), Limit);
		// A read that failed may have left half a pair in the scratch, so it is not added; the
		// pairs before it stay.
		if (!Ar.IsError())
			Helper.AddPair(Key.Get(), PairValue.Get());
		ResetScratch(Key, KeyRead);
		ResetScratch(PairValue, ValueRead);
	}
}
} // namespace

bool FMapProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	// For exactly this reader the template is built on the concrete type, so its reads can be
	// called directly. Every other archive takes the FArchive version, with the same steps.
	if (typeid(Ar) == typeid(FTagBatchReader))
		ReadMapPairs(*this, static_cast<FTagBatchReader&>(Ar), Value, Limit);
	else
		ReadMapPairs(*this, Ar, Value, Limit);
	return true;
}

void FSetProperty::GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const
{
	TypeName = ElementProp->GetID();
}

bool FSetProperty::IsTaggedSerializable() const
{
	return ElementProp->IsTaggedSerializable();
}

int64 FSetProperty::GetTaggedMinBytes() const
{
	// The same two counts as a map, present even when the set is empty.
	return 8;
}

void FSetProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	FScriptSetHelper Helper(this, Value);
	int32 Removed = 0;
	int32 Num = Helper.Num();
	// The same layout as a map's, with single elements in place of pairs, so the leading 0 must be
	// written here too.
	Ar << Removed << Num;
	if (typeid(Ar) == typeid(FTagValueWriter))
	{
		FTagValueWriter& Values = static_cast<FTagValueWriter&>(Ar);
		const FProperty::FTaggedType& Kind = TaggedTypeOf(ElementProp);
		Helper.ForEachElement([&](const void* E) { WriteElement(ElementProp, Kind, Values, const_cast<void*>(E)); });
		return;
	}
	Helper.ForEachElement([&](const void* E) { ElementProp->WriteTaggedValue(Ar, const_cast<void*>(E)); });
}

namespace
{
// Follows the same steps as ReadMapPairs with one scratch element: discard the entries to remove,
// read the count, then add each element once it has been read without error.
template <typename TArchive>
void ReadSetElements(const FSetProperty& Set, TArchive& Ar, void* Value, int64 Limit)
{
	FScriptSetHelper Helper(&Set, Value);
	const FProperty::FTaggedType& Kind = TaggedTypeOf(Set.ElementProp);
	const EElementRead Read = ElementReadOf(Kind);
	FScratchValue Element(Set.ElementProp);
	int32 Removed = 0;
	if (ReadTaggedCount(Ar, Limit, Kind.MinBytes, Removed))
		for (int32 I = 0; I < Removed && !Ar.IsError(); ++I)
		{
			ReadElement(Set.ElementProp, Read, Ar, Element.Get(), Limit);
			ResetScratch(Element, Read);
		}
	int32 Num = 0;
	// After an error among the removed entries the count is not read at all, and the set is
	// emptied below.
	const bool bCount = !Ar.IsError() && ReadTaggedCount(Ar, Limit, Kind.MinBytes, Num);
	if (!bCount)
	{
		Helper.EmptyElements();
		return;
	}
	// Clears the old elements only now that the count has been accepted, and passes it on so room
	// can be made at once.
	Helper.ResetElements(Num);
	for (int32 I = 0; I < Num && !Ar.IsError(); ++I)
	{
		ReadElement(Set.ElementProp, Read, Ar, Element.Get(), Limit);
		if (!Ar.IsError())
			Helper.AddElement(Element.Get());
		ResetScratch(Element, Read);
	}
}
} // namespace

bool FSetProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	if (typeid(Ar) == typeid(FTagBatchReader))
		ReadSetElements(*this, static_cast<FTagBatchReader&>(Ar), Value, Limit);
	else
		ReadSetElements(*this, Ar, Value, Limit);
	// True even after damaged data: the set then holds the elements read before the error, and the
	// caller learns of it from the archive.
	return true;
}
