#include "Serialization/TaggedProperties.h"

#include "TaggedReadPlan.h"
#include "TaggedStream.h"

#include "Core/ArchiveTextForms.h"
#include "Core/MemoryWriter.h"
#include "UObject/Enum.h"
#include "UObject/PropertyTypes.h"
#include "UObject/ScriptStruct.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>

using namespace UE::Object;
using namespace UE::Object::Private;

// Wire form of one tag (all integers little-endian):
//   FName Name ("None" ends the list), FName Type, int32 Size (bytes of the value that follows), int32 ArrayIndex,
//   then by type: struct name and a 16-byte guid (structs), the value byte (bools, whose Size is 0), the enum name
//   (bytes, "None" for a plain byte, and enums), the inner type (arrays, sets), the key and value types (maps);
//   then uint8 HasPropertyGuid and the guid when it is set.
// A tag matches a property whose type and type names are the same; any other is skipped by its size. Each property
// kind writes and reads its own value (FProperty::WriteTaggedValue); this file frames them.

namespace
{
struct FTypeNames
{
	FName Bool{"BoolProperty"}, Byte{"ByteProperty"}, Enum{"EnumProperty"}, Struct{"StructProperty"},
	    Array{"ArrayProperty"}, Set{"SetProperty"}, Map{"MapProperty"};
};
const FTypeNames& TypeNames()
{
	static const FTypeNames Names;
	return Names;
}

// How many type names a tag of this type carries after its index (structs: one and a guid).
int32 TypeNameCount(const FTypeNames& N, FName Type)
{
	if (Type == N.Map)
		return 2;
	if (Type == N.Byte || Type == N.Enum || Type == N.Array || Type == N.Set || Type == N.Struct)
		return 1;
	return 0;
}

void WriteTypeNames(FArchive& Ar, const FProperty::FTaggedType& K)
{
	const int32 Count = TypeNameCount(TypeNames(), K.Type);
	if (Count == 0)
		return;
	FName First = K.TypeName;
	Ar << First;
	if (K.bStruct)
	{
		FGuid StructGuid;
		Ar << StructGuid;
	}
	else if (Count == 2)
	{
		FName Second = K.ValueTypeName;
		Ar << Second;
	}
}

FProperty::FTaggedType* MakeTaggedType(const FProperty* P)
{
	const FTypeNames& N = TypeNames();
	auto* Made = new FProperty::FTaggedType();
	Made->Type = P->GetID();
	P->GetTaggedTypeNames(Made->TypeName, Made->ValueTypeName);
	Made->bSerializable = P->IsTaggedSerializable();
	Made->bBool = Made->Type == N.Bool;
	Made->bStruct = Made->Type == N.Struct;
	const FNumericProperty* Numeric = dynamic_cast<const FNumericProperty*>(P);
	Made->bRawBytes = Numeric && !Numeric->GetIntPropertyEnum();
	if (dynamic_cast<const FNameProperty*>(P))
		Made->TextValue = FProperty::FTaggedType::EText::Name;
	else if (dynamic_cast<const FStrProperty*>(P))
		Made->TextValue = FProperty::FTaggedType::EText::String;
	Made->MinBytes = P->GetTaggedMinBytes();
	// The fixed bytes of the tag, as a text-name archive writes them.
	{
		FMemoryWriter Writer(Made->Head);
		FName Name = P->GetFName();
		FName Type = Made->Type;
		SerializeNameAsText(Writer, Name);
		SerializeNameAsText(Writer, Type);
	}
	{
		FMemoryWriter Writer(Made->Tail);
		if (!Made->bBool)
			WriteTypeNames(Writer, *Made);
		uint8 NoGuid = 0;
		Writer << NoGuid;
	}
	Made->bFixed = Made->Head.Num() <= Made->FixedBytes && Made->Tail.Num() <= Made->FixedBytes;
	if (Made->bFixed)
	{
		std::memcpy(Made->FixedHead, Made->Head.GetData(), size_t(Made->Head.Num()));
		std::memcpy(Made->FixedTail, Made->Tail.GetData(), size_t(Made->Tail.Num()));
	}
	return Made;
}

// Default values of reflected structs, made once per struct (native structs live for the process).
const void* StructDefaults(const UScriptStruct* Struct)
{
	static std::shared_mutex* Mutex = new std::shared_mutex();
	static auto* Cache = new std::unordered_map<const UScriptStruct*, void*>();
	{
		std::shared_lock Lock(*Mutex);
		auto It = Cache->find(Struct);
		if (It != Cache->end())
			return It->second;
	}
	std::unique_lock Lock(*Mutex);
	void*& Slot = (*Cache)[Struct];
	if (!Slot)
	{
		const FStructOps& Ops = Struct->GetCppStructOps();
		Slot = ::operator new(size_t(std::max(Ops.Size, 1)),
		                      std::align_val_t(std::max<int32>(Ops.Alignment, alignof(void*))));
		Struct->InitializeStruct(Slot);
	}
	return Slot;
}

bool ShouldSerialize(const FProperty* P, const FArchive& Ar)
{
	return ShouldSerializeTagged(P->GetPropertyFlags(), Ar.IsSaveGame(), Ar.IsPersistent(),
	                             Ar.HasAnyPortFlags(PPF_Duplicate));
}

// What a tag says after its name.
struct FTagHeader
{
	FName Type;
	int32 Size = 0;
	int32 ArrayIndex = 0;
	FName TypeName;
	FName ValueTypeName;
	uint8 BoolValue = 0;
};

// Whether some property kind writes tags of this type. The names after a tag's index depend on its type, so a
// tag of any other type cannot be read past: it is damage, not a newer kind to skip.
bool IsKnownTagType(FName Type)
{
	static const FName Known[] = {"BoolProperty",
	                              "ByteProperty",
	                              "Int8Property",
	                              "Int16Property",
	                              "IntProperty",
	                              "Int64Property",
	                              "UInt16Property",
	                              "UInt32Property",
	                              "UInt64Property",
	                              "FloatProperty",
	                              "DoubleProperty",
	                              "EnumProperty",
	                              "NameProperty",
	                              "StrProperty",
	                              "TextProperty",
	                              "StructProperty",
	                              "ArrayProperty",
	                              "SetProperty",
	                              "MapProperty",
	                              "ObjectProperty",
	                              "ClassProperty",
	                              "WeakObjectProperty",
	                              "LazyObjectProperty",
	                              "SoftObjectProperty",
	                              "SoftClassProperty",
	                              "InterfaceProperty",
	                              "FieldPathProperty",
	                              "DelegateProperty",
	                              "MulticastDelegateProperty",
	                              "MulticastInlineDelegateProperty",
	                              "MulticastSparseDelegateProperty"};
	for (const FName& Name : Known)
		if (Name == Type)
			return true;
	return false;
}

// Reads the rest of a tag after its name; false (with the archive's error) when it is damaged.
bool ReadTagHeader(FArchive& Ar, FTagHeader& Tag)
{
	const FTypeNames& N = TypeNames();
	Ar << Tag.Type;
	if (!Ar.IsError() && !IsKnownTagType(Tag.Type))
	{
		Ar.SetError();
		return false;
	}
	int32 SizeAndIndex[2] = {0, 0};
	Ar.Serialize(SizeAndIndex, sizeof(SizeAndIndex));
	Tag.Size = SizeAndIndex[0];
	Tag.ArrayIndex = SizeAndIndex[1];
	if (Ar.IsError())
		return false;
	if (Tag.Type == N.Struct)
	{
		FGuid StructGuid;
		Ar << Tag.TypeName << StructGuid;
	}
	else if (Tag.Type == N.Bool)
		Ar << Tag.BoolValue;
	else if (Tag.Type == N.Map)
		Ar << Tag.TypeName << Tag.ValueTypeName;
	else if (TypeNameCount(N, Tag.Type) == 1)
		Ar << Tag.TypeName;
	uint8 HasGuid = 0;
	Ar << HasGuid;
	if (HasGuid)
	{
		FGuid PropertyGuid;
		Ar << PropertyGuid;
	}
	return !Ar.IsError();
}

// False (and the archive's error) when the value is too large for a tag.
bool FillSize(FArchive& Ar, int64 SizePos, int64 Start)
{
	const int64 Size = Ar.Tell() - Start;
	if (Size > INT32_MAX)
	{
		Ar.SetError();
		return false;
	}
	const int32 Size32 = int32(Size);
	Ar.Patch(SizePos, &Size32, sizeof(Size32));
	return true;
}

void SaveTagged(const UStruct* Struct, FArchive& Ar, void* Data, const UStruct* DefaultsStruct, const void* Defaults,
                FTagBatchWriter* Batch = nullptr, FTagValueWriter* Values = nullptr);
template <typename TArchive>
void LoadTagged(const UStruct* Struct, TArchive& Ar, void* Data, int64 Limit, const FTaggedReadPlan* Known = nullptr);

// Puts the tag's bytes before its value at Buffer (size RawBytes, the bool's value in it for bools); returns their
// count. Each piece is copied at its fixed size when it has one (the padding is overwritten by the next piece).
inline int32 PutTagHead(const FProperty::FTaggedType& K, uint8* Buffer, int32 RawBytes, int32 Index, const void* Value)
{
	const int32 HeadNum = K.Head.Num();
	if (K.bFixed)
		std::memcpy(Buffer, K.FixedHead, K.FixedBytes);
	else
		std::memcpy(Buffer, K.Head.GetData(), size_t(HeadNum));
	const int32 SizeAndIndex[2] = {RawBytes, Index};
	std::memcpy(Buffer + HeadNum, SizeAndIndex, sizeof(SizeAndIndex));
	int32 At = HeadNum + 8;
	if (K.bBool)
		Buffer[At++] = *static_cast<const bool*>(Value) ? 1 : 0;
	if (K.bFixed)
		std::memcpy(Buffer + At, K.FixedTail, K.FixedBytes);
	else
		std::memcpy(Buffer + At, K.Tail.GetData(), size_t(K.Tail.Num()));
	return At + K.Tail.Num();
}

constexpr int32 TagBufferSize = 1024;

// The value of a bool, number, name or short string put after its tag head (At bytes at Buffer, which holds Room
// bytes), the size field patched: the tag's whole byte count. 0 when the value is of another kind or does not fit
// (nothing is kept then).
inline int32 PutSimpleValue(const FProperty::FTaggedType& K, uint8* Buffer, int32 At, int32 RawBytes, const void* Value,
                            int32 Room = TagBufferSize)
{
	using EText = FProperty::FTaggedType::EText;
	if (K.bBool)
		return At;
	if (RawBytes > 0)
	{
		CopyBytes(Buffer + At, Value, RawBytes);
		return At + RawBytes;
	}
	if (K.TextValue == EText::No)
		return 0;
	const int32 TextBytes =
	    K.TextValue == EText::Name
	        ? UE::Core::EncodeNameAsText(*static_cast<const FName*>(Value), Buffer + At, Room - At)
	        : UE::Core::EncodeStringAsText(*static_cast<const FString*>(Value), Buffer + At, Room - At);
	if (TextBytes <= 0)
		return 0;
	std::memcpy(Buffer + K.Head.Num(), &TextBytes, sizeof(TextBytes));
	return At + TextBytes;
}

// Where a simple tag is put together: the gathering buffer (which always has a tag buffer's room), or the rest of a
// value writer's buffer (a nested struct's members) when it holds the longest tag with a number (the fixed-size
// copies of head and tail and an 8-byte value) and names or strings that fit.
inline uint8* TagRoom(FTagBatchWriter& Batch, int32& Room, int32 RawBytes)
{
	Room = TagBufferSize;
	return Batch.Room(TagBufferSize);
}
inline uint8* TagRoom(FTagValueWriter& Values, int32& Room, int32 RawBytes)
{
	const int64 LongestTag = 2 * FProperty::FTaggedType::FixedBytes + 8 + 1 + std::max(RawBytes, 8);
	const int64 Free = Values.Free();
	if (Free < LongestTag)
		return nullptr;
	Room = int32(std::min<int64>(Free, TagBufferSize));
	return Values.Room();
}

// The usual tags (numbers, bools, names, short strings, and structs whose value is their own bytes: PlainStructBytes)
// going into the gathering buffer or a value writer, put together inline: the bytes WriteTag would put there. False
// when the tag is not one of them or its value needs more (nothing is kept then, and WriteTag writes it).
template <typename TWriter>
inline bool WriteSimpleTag(const FProperty* P, const FProperty::FTaggedType& K, TWriter& Writer, void* Value,
                           int32 Index, int32 PlainStructBytes)
{
	if (!K.bFixed ||
	    !(K.bRawBytes || K.bBool || K.TextValue != FProperty::FTaggedType::EText::No || PlainStructBytes > 0))
		return false;
	const int32 RawBytes = K.bRawBytes ? P->GetElementSize() : PlainStructBytes;
	int32 Room = 0;
	uint8* const Buffer = TagRoom(Writer, Room, RawBytes);
	if (!Buffer)
		return false;
	const int32 Total = PutSimpleValue(K, Buffer, PutTagHead(K, Buffer, RawBytes, Index, Value), RawBytes, Value, Room);
	if (Total <= 0)
		return false;
	Writer.Commit(Total);
	return true;
}

// Writes one tag and its value; false when the archive failed. Batch, when given, is Ar itself: the tag is put
// together in its buffer.
bool WriteTag(const FProperty* P, const FProperty::FTaggedType& K, FArchive& Ar, void* Value, int32 Index,
              bool bTextNames, FTagBatchWriter* Batch)
{
	int64 SizePos;
	// Most tags are copied whole from the bytes made for the property: one write for name, type, size, index, type
	// names and guid flag.
	constexpr int32 BufferSize = TagBufferSize;
	const int32 HeadNum = K.Head.Num();
	const int32 TailNum = K.Tail.Num();
	// Numbers are their bytes: their size is known before they are written, so tag and value go out in one write.
	const int32 RawBytes = K.bRawBytes ? P->GetElementSize() : 0;
	if (bTextNames && HeadNum + 8 + TailNum + 1 + RawBytes <= BufferSize)
	{
		uint8 Local[BufferSize];
		uint8* const Room = Batch ? Batch->Room(BufferSize) : nullptr;
		uint8* const Buffer = Room ? Room : Local;
		// The first Num bytes of the buffer as one write (kept where they are when they are the batch's own).
		const auto Emit = [&](int32 Num)
		{
			if (Room)
				Batch->Commit(Num);
			else
				Ar.Serialize(Buffer, Num);
		};
		const int32 At = PutTagHead(K, Buffer, RawBytes, Index, Value);
		// Numbers, bools, names and short strings: their size is known, so no position check and no size patch.
		if (const int32 Total = PutSimpleValue(K, Buffer, At, RawBytes, Value))
		{
			Emit(Total);
			return !Ar.IsError();
		}
		// Any other value is tried in the rest of the buffer; when it fits, tag and value go out in one write too.
		if (K.TextValue == FProperty::FTaggedType::EText::No)
		{
			FTagValueWriter Stack(Ar, Buffer + At, BufferSize - At);
			P->WriteTaggedValue(Stack, Value);
			if (Ar.IsError())
				return false;
			if (Stack.Fits())
			{
				const int32 Size = int32(Stack.Num());
				std::memcpy(Buffer + HeadNum, &Size, sizeof(Size));
				Emit(At + Size);
				return !Ar.IsError();
			}
		}
		SizePos = Ar.Tell() + HeadNum;
		Emit(At);
	}
	else
	{
		FName Name = P->GetFName();
		FName Type = K.Type;
		Ar << Name << Type;
		SizePos = Ar.Tell();
		int32 SizeAndIndex[2] = {0, Index};
		Ar.Serialize(SizeAndIndex, sizeof(SizeAndIndex));
		if (K.bBool)
		{
			uint8 B = *static_cast<const bool*>(Value) ? 1 : 0;
			Ar << B;
		}
		else
			WriteTypeNames(Ar, K);
		uint8 NoGuid = 0;
		Ar << NoGuid;
	}
	if (K.bBool)
		return !Ar.IsError();
	const int64 Start = Ar.Tell();
	P->WriteTaggedValue(Ar, Value);
	return FillSize(Ar, SizePos, Start);
}

void SaveTagged(const UStruct* Struct, FArchive& Ar, void* Data, const UStruct* DefaultsStruct, const void* Defaults,
                FTagBatchWriter* Batch, FTagValueWriter* Values)
{
	const bool bTextNames = Ar.StoresNamesAsText();
	// Vectors and rotators are their own bytes then.
	const bool bDoubles = Ar.UsesDoublePrecisionMath();
	const UStruct* DeltaOwner = nullptr;
	bool bOwnerDelta = false;
	// The members this archive's flags let a stream hold, in order: the read plan's steps, made again whenever a
	// member list or a member's flags change.
	for (const FTaggedReadStep& Step : TaggedReadPlanFor(Struct, Ar).Steps)
	{
		if (!Step.bSerializable)
			continue;
		FProperty* const P = Step.Property;
		const FProperty::FTaggedType& K = *Step.Kind;
		// Members come grouped by owner, so the hierarchy walk is done once per owner.
		if (P->GetOwnerStruct() != DeltaOwner)
		{
			DeltaOwner = P->GetOwnerStruct();
			bOwnerDelta = Defaults && DefaultsStruct && DefaultsStruct->IsChildOf(DeltaOwner);
		}
		for (int32 Index = 0; Index < P->ArrayDim; ++Index)
		{
			void* Value = P->ContainerPtrToValuePtr(Data, Index);
			if (bOwnerDelta && P->Identical(Value, P->ContainerPtrToValuePtr(Defaults, Index), Ar.GetPortFlags()))
				continue;
			const int32 PlainStructBytes = bDoubles ? Step.DoubleRawBytes : 0;
			if (Batch ? WriteSimpleTag(P, K, *Batch, Value, Index, PlainStructBytes)
			          : Values && WriteSimpleTag(P, K, *Values, Value, Index, PlainStructBytes))
			{
				if (Ar.IsError())
					return;
				continue;
			}
			if (!WriteTag(P, K, Ar, Value, Index, bTextNames, Batch))
				return;
		}
	}
	// The list's end: "None" as the text-name writers would make it, copied where they have the room.
	static constexpr uint8 TextTerminator[] = {5, 0, 0, 0, 'N', 'o', 'n', 'e', 0};
	constexpr int32 TerminatorBytes = sizeof(TextTerminator);
	uint8* Room = nullptr;
	if (Batch)
		Room = Batch->Room(TerminatorBytes);
	else if (Values && Values->Free() >= TerminatorBytes)
		Room = Values->Room();
	if (!Room)
	{
		FName Terminator;
		Ar << Terminator;
		return;
	}
	std::memcpy(Room, TextTerminator, TerminatorBytes);
	if (Batch)
		Batch->Commit(TerminatorBytes);
	else
		Values->Commit(TerminatorBytes);
}

// The tag at the archive's position when it is exactly the tag written for the step's member (the usual case:
// members come back in the order they were written), read from the bytes in place without making names. False
// leaves the position. A number, bool, name or string whose value is all there before Limit is read with its tag
// (bValueRead), in place into Data; any other value is left for the caller, with Tag filled in.
template <typename TArchive>
bool MatchPlannedTag(TArchive& Ar, const FTaggedReadPlan& Plan, const FTaggedReadStep& Step, FTagHeader& Tag,
                     void* Data, int64 Limit, bool& bValueRead)
{
	bValueRead = false;
	const int32 Total = Step.Total;
	const int32 RawBytes = Ar.UsesDoublePrecisionMath() ? Step.RawBytesDouble : Step.RawBytes;
	const uint8* Bytes = RawBytes > 0 ? Ar.Peek(Total + RawBytes) : nullptr;
	const bool bValueThere = Bytes != nullptr;
	if (!Bytes)
		Bytes = Ar.Peek(Total);
	if (!Bytes || !Plan.Matches(Step, Bytes))
		return false;
	const FProperty* P = Step.Property;
	int32 SizeAndIndex[2];
	std::memcpy(SizeAndIndex, Bytes + Step.HeadNum, sizeof(SizeAndIndex));
	const int32 Size = SizeAndIndex[0];
	const int32 ArrayIndex = SizeAndIndex[1];
	const int64 Start = Ar.Tell();
	const bool bIndexFits = ArrayIndex >= 0 && ArrayIndex < P->ArrayDim;
	int64 ValueBytes = 0;
	if (RawBytes > 0)
	{
		bValueRead = bValueThere && Size == RawBytes && bIndexFits && Start + Total + RawBytes <= Limit;
		if (bValueRead)
		{
			CopyBytes(static_cast<uint8*>(P->ContainerPtrToValuePtr(Data, ArrayIndex)), Bytes + Total, RawBytes);
			ValueBytes = RawBytes;
		}
	}
	else if (Step.bBool)
	{
		// The value is in the tag; a size other than none is left to the general checks.
		bValueRead = Size == 0 && bIndexFits && Start + Total <= Limit;
		if (bValueRead)
			*static_cast<bool*>(P->ContainerPtrToValuePtr(Data, ArrayIndex)) = Bytes[Step.HeadNum + 8] != 0;
	}
	else if (Step.TextValue != FProperty::FTaggedType::EText::No)
	{
		// A name or string whose single-byte form fills its tag's size.
		if (Size >= 0 && bIndexFits && Start + Total + Size <= Limit)
			if (const uint8* Whole = Ar.Peek(Total + Size))
			{
				void* Value = P->ContainerPtrToValuePtr(Data, ArrayIndex);
				bValueRead =
				    Step.TextValue == FProperty::FTaggedType::EText::Name
				        ? UE::Core::DecodeNameAsText(Whole + Total, Size, *static_cast<FName*>(Value), Whole)
				        : UE::Core::DecodeStringAsText(Whole + Total, Size, *static_cast<FString*>(Value), Whole);
				if (bValueRead)
					ValueBytes = Size;
			}
	}
	if (!bValueRead)
	{
		const FProperty::FTaggedType& K = *Step.Kind;
		Tag.Type = K.Type;
		Tag.Size = Size;
		Tag.ArrayIndex = ArrayIndex;
		Tag.TypeName = K.TypeName;
		Tag.ValueTypeName = K.ValueTypeName;
		Tag.BoolValue = K.bBool ? Bytes[Step.HeadNum + 8] : 0;
	}
	// Every byte passed was shown by a Peek above, so the in-place reader needs no range check.
	if constexpr (std::is_same_v<TArchive, FTagBatchReader>)
		Ar.SkipShown(Total + ValueBytes);
	else
		Ar.Seek(Start + Total + ValueBytes);
	return !Ar.IsError();
}

// The terminator as text-name archives write it.
constexpr uint8 ListTerminator[] = {5, 0, 0, 0, 'N', 'o', 'n', 'e', 0};

// Planned tags whose values come with them (numbers, bools, names, strings), read one after another in place with a
// cursor of the run's own, so a tag costs no calls and no re-reads of the archive's state. The run takes exactly the
// tags MatchPlannedTag would read whole and the terminator where the list loop would find it; at anything else it
// stops with the reader on that tag and nothing of it applied, and the list loop reads it from there as before. A
// planned tag whose value its property reads is handed to the loop as MatchPlannedTag hands it (Tag filled in, the
// reader past the tag), so its pattern is not compared twice.
enum class ERunEnd : uint8
{
	Stopped,
	Ended,
	Handed,
};
ERunEnd ReadPlannedRun(FTagBatchReader& Ar, const FTaggedReadPlan& Plan, void* Data, int64 Limit, int32& Expected,
                       FTagHeader& Tag, FProperty*& Handed)
{
	if (Ar.IsError())
		return ERunEnd::Stopped;
	const uint8* Cur = Ar.Here();
	const uint8* const End = Ar.End();
	const int64 LimitLeft = Limit - Ar.Tell();
	if (LimitLeft <= 0)
		return ERunEnd::Stopped;
	// Values end before Limit as well as before the bytes.
	const uint8* const Stop = LimitLeft < End - Cur ? Cur + LimitLeft : End;
	const bool bDouble = Ar.UsesDoublePrecisionMath();
	// Steps are in member order, so after a match the next expected member's step is the next step.
	const FTaggedReadStep* const First = Plan.Steps.GetData() + Plan.StepFrom.GetData()[Expected];
	const FTaggedReadStep* const Last = Plan.Steps.GetData() + Plan.Steps.Num();
	const FTaggedReadStep* Step = First;
	uint8* const Container = static_cast<uint8*>(Data);
	ERunEnd Result = ERunEnd::Stopped;
	while (Cur < Stop)
	{
		if (Step < Last && Step->bMatch && Step->Total <= End - Cur && Plan.Matches(*Step, Cur))
		{
			const int32 Total = Step->Total;
			int32 SizeAndIndex[2];
			std::memcpy(SizeAndIndex, Cur + Step->HeadNum, sizeof(SizeAndIndex));
			const int32 Size = SizeAndIndex[0];
			const int32 ArrayIndex = SizeAndIndex[1];
			const int32 RawBytes = bDouble ? Step->RawBytesDouble : Step->RawBytes;
			if (RawBytes == 0 && !Step->bBool && Step->TextValue == FProperty::FTaggedType::EText::No)
			{
				const FProperty::FTaggedType& K = *Step->Kind;
				Tag.Type = K.Type;
				Tag.Size = Size;
				Tag.ArrayIndex = ArrayIndex;
				Tag.TypeName = K.TypeName;
				Tag.ValueTypeName = K.ValueTypeName;
				Tag.BoolValue = 0;
				Handed = Step->Property;
				Cur += Total;
				++Step;
				Result = ERunEnd::Handed;
				break;
			}
			if (ArrayIndex < 0 || ArrayIndex >= Step->ArrayDim)
				break;
			uint8* const Value = Container + Step->ValueOffset + int64(ArrayIndex) * Step->ElementSize;
			const int64 Left = Stop - Cur - Total;
			if (RawBytes > 0)
			{
				if (Size != RawBytes || RawBytes > Left)
					break;
				CopyBytes(Value, Cur + Total, RawBytes);
				Cur += Total + RawBytes;
			}
			else if (Step->bBool)
			{
				if (Size != 0 || Left < 0)
					break;
				*reinterpret_cast<bool*>(Value) = Cur[Step->HeadNum + 8] != 0;
				Cur += Total;
			}
			else if (Step->TextValue != FProperty::FTaggedType::EText::No)
			{
				if (Size < 0 || Size > Left ||
				    !(Step->TextValue == FProperty::FTaggedType::EText::Name
				          ? UE::Core::DecodeNameAsText(Cur + Total, Size, *reinterpret_cast<FName*>(Value), Cur)
				          : UE::Core::DecodeStringAsText(Cur + Total, Size, *reinterpret_cast<FString*>(Value), Cur)))
					break;
				Cur += Total + Size;
			}
			else
				break;
			++Step;
			continue;
		}
		if (End - Cur >= int64(sizeof(ListTerminator)) && std::memcmp(Cur, ListTerminator, sizeof(ListTerminator)) == 0)
		{
			Cur += sizeof(ListTerminator);
			Result = ERunEnd::Ended;
		}
		break;
	}
	if (Step != First)
		Expected = Step[-1].Index + 1;
	Ar.MoveTo(Cur);
	return Result;
}

// Made for the in-place reader too, whose calls then need no virtual dispatch.
template <typename TArchive>
void LoadTagged(const UStruct* Struct, TArchive& Ar, void* Data, int64 Limit, const FTaggedReadPlan* Known)
{
	const TArray<FProperty*>& Properties = Struct->GetAllProperties();
	// Only text names have fixed tag bytes to compare.
	const FTaggedReadPlan* Plan = Ar.StoresNamesAsText() ? (Known ? Known : &TaggedReadPlanFor(Struct, Ar)) : nullptr;
	int32 Expected = 0;
	// Filled whole by a planned match; set afresh before a tag is read the general way.
	FTagHeader Tag;
	while (!Ar.IsError())
	{
		FProperty* P = nullptr;
		// Set when P came from the plan: it could have been written and the tag's type is its own.
		bool bPlanned = false;
		if constexpr (std::is_same_v<TArchive, FTagBatchReader>)
			if (Plan)
			{
				const ERunEnd Run = ReadPlannedRun(Ar, *Plan, Data, Limit, Expected, Tag, P);
				if (Run == ERunEnd::Ended)
					return;
				bPlanned = Run == ERunEnd::Handed;
			}
		// Every list ends with the terminator; running out first is damage.
		if (!bPlanned && Ar.Tell() >= Limit)
		{
			Ar.SetError();
			return;
		}
		// The next member that could have been written is tried against the bytes first.
		if (Plan && !bPlanned)
		{
			// Expected is at most the member count, and StepFrom has one entry more.
			const int32 Next = Plan->StepFrom.GetData()[Expected];
			const FTaggedReadStep* Step = Plan->Steps.GetData() + Next;
			bool bValueRead = false;
			if (Next < Plan->Steps.Num() && Step->bMatch &&
			    MatchPlannedTag(Ar, *Plan, *Step, Tag, Data, Limit, bValueRead))
			{
				P = Step->Property;
				Expected = Step->Index + 1;
				if (bValueRead)
					continue;
				bPlanned = true;
			}
		}
		if (!P)
		{
			// The terminator as text-name archives write it ends the list without a name being made.
			if (Plan)
				if (const uint8* Bytes = Ar.Peek(sizeof(ListTerminator));
				    Bytes && std::memcmp(Bytes, ListTerminator, sizeof(ListTerminator)) == 0)
				{
					Ar.Seek(Ar.Tell() + int64(sizeof(ListTerminator)));
					return;
				}
			FName Name;
			Ar << Name;
			if (Ar.IsError() || Name.IsNone())
				return;
			Tag = FTagHeader();
			if (!ReadTagHeader(Ar, Tag))
				return;
			for (int32 Step = 0; Step < Properties.Num() && !P; ++Step)
			{
				const int32 Index = (Expected + Step) % Properties.Num();
				if (Properties[Index]->GetFName() == Name)
				{
					P = Properties[Index];
					Expected = Index + 1;
				}
			}
		}
		const int64 Start = Ar.Tell();
		if (Tag.Size < 0 || Start > Limit || Tag.Size > Limit - Start)
		{
			Ar.SetError();
			return;
		}
		const int64 End = Start + Tag.Size;
		if (P && Tag.ArrayIndex >= 0 && Tag.ArrayIndex < P->ArrayDim && (bPlanned || ShouldSerialize(P, Ar)))
		{
			const FProperty::FTaggedType& K = TaggedTypeOf(P);
			if (bPlanned || (K.Type == Tag.Type && K.TypeName == Tag.TypeName && K.ValueTypeName == Tag.ValueTypeName &&
			                 K.bSerializable))
			{
				void* Value = P->ContainerPtrToValuePtr(Data, Tag.ArrayIndex);
				if (K.bBool)
					*static_cast<bool*>(Value) = Tag.BoolValue != 0;
				else
					P->ReadTaggedValue(Ar, Value, End);
				if (Ar.IsError())
					return;
				if (Ar.Tell() > End)
				{
					Ar.SetError();
					return;
				}
			}
		}
		if (Ar.Tell() != End)
		{
			Ar.Seek(End);
			if (Ar.IsError() || Ar.Tell() != End)
			{
				Ar.SetError();
				return;
			}
		}
	}
}
} // namespace

namespace UE::Object::Private
{
const FProperty::FTaggedType& MakeTaggedTypeOf(const FProperty* P)
{
	std::atomic<FProperty::FTaggedType*>& Cache = P->GetTaggedTypeCache();
	FProperty::FTaggedType* Made = MakeTaggedType(P);
	FProperty::FTaggedType* Expected = nullptr;
	if (!Cache.compare_exchange_strong(Expected, Made, std::memory_order_acq_rel, std::memory_order_acquire))
	{
		delete Made;
		return *Expected;
	}
	return *Made;
}

void WriteTaggedEnumValue(FArchive& Ar, const UEnum* Enum, int64 Value)
{
	FName Name = Enum ? Enum->GetNameByValue(Value) : FName();
	if (Name.IsNone())
		Name = FName(FString::Printf("%lld", static_cast<long long>(Value)));
	else if (Name.ToString().Find("::") == INDEX_NONE)
		Name = FName(Enum->GetName() + "::" + Name.ToString());
	Ar << Name;
}

bool ReadTaggedEnumValue(FArchive& Ar, const UEnum* Enum, int64& Out)
{
	FName Name;
	Ar << Name;
	if (Ar.IsError() || Name.IsNone())
		return false;
	const int32 Index = Enum ? Enum->GetIndexByName(Name) : INDEX_NONE;
	if (Index != INDEX_NONE)
	{
		Out = Enum->GetValueByIndex(Index);
		return true;
	}
	const FString Text = Name.ToString();
	char* End = nullptr;
	const long long Value = std::strtoll(*Text, &End, 10);
	if (End == *Text || *End)
		return false;
	Out = Value;
	return true;
}

void WriteTaggedStruct(const UScriptStruct* Struct, FArchive& Ar, void* Value)
{
	if (const auto Native = Struct->GetCppStructOps().SerializeNative)
	{
		Native(Ar, Value);
		return;
	}
	const void* Defaults = Ar.IsNoDelta() ? nullptr : StructDefaults(Struct);
	// Members go straight into the buffer of the writer the value is made in, when it is one of ours.
	if (typeid(Ar) == typeid(FTagValueWriter))
		SaveTagged(Struct, Ar, Value, Struct, Defaults, nullptr, static_cast<FTagValueWriter*>(&Ar));
	else if (typeid(Ar) == typeid(FTagBatchWriter))
		SaveTagged(Struct, Ar, Value, Struct, Defaults, static_cast<FTagBatchWriter*>(&Ar));
	else
		SaveTagged(Struct, Ar, Value, Struct, Defaults);
}

void ReadTaggedStruct(const UScriptStruct* Struct, FArchive& Ar, void* Value, int64 Limit)
{
	if (const auto Native = Struct->GetCppStructOps().SerializeNative)
	{
		Native(Ar, Value);
		return;
	}
	// Members were written against the struct's default value, so the ones that could have been written but are
	// absent are the default.
	const FTaggedReadPlan& Plan = TaggedReadPlanFor(Struct, Ar);
	const void* Defaults = Plan.StructDefaults.load(std::memory_order_acquire);
	if (!Defaults)
	{
		Defaults = StructDefaults(Struct);
		Plan.StructDefaults.store(Defaults, std::memory_order_release);
	}
	for (const FTaggedReadStep& Step : Plan.Steps)
		if (Step.bSerializable)
			Step.Property->CopyCompleteValue_InContainer(Value, Defaults);
	if (typeid(Ar) == typeid(FTagBatchReader))
		LoadTagged(Struct, static_cast<FTagBatchReader&>(Ar), Value, Limit, &Plan);
	else
		LoadTagged(Struct, Ar, Value, Limit, &Plan);
}

int64 BeginInnerStructTag(FArchive& Ar, FName Name, FName StructName)
{
	FName Type = TypeNames().Struct;
	Ar << Name << Type;
	const int64 SizePos = Ar.Tell();
	int32 SizeAndIndex[2] = {0, 0};
	Ar.Serialize(SizeAndIndex, sizeof(SizeAndIndex));
	FGuid StructGuid;
	uint8 NoGuid = 0;
	Ar << StructName << StructGuid << NoGuid;
	return SizePos;
}

void EndTag(FArchive& Ar, int64 SizePos, int64 Start)
{
	FillSize(Ar, SizePos, Start);
}

bool ReadInnerStructTag(FArchive& Ar, FName StructName, int64& Limit)
{
	FName Name;
	Ar << Name;
	FTagHeader Inner;
	if (!ReadTagHeader(Ar, Inner))
		return false;
	const int64 Start = Ar.Tell();
	if (Inner.Size < 0 || Start > Limit || Inner.Size > Limit - Start)
	{
		Ar.SetError();
		return false;
	}
	if (Inner.Type != TypeNames().Struct || Inner.TypeName != StructName)
		return false;
	Limit = Start + Inner.Size;
	return true;
}
} // namespace UE::Object::Private

namespace
{
// A save through an archive that stores names as text: the tags reach it a buffer at a time, with an object's end
// (bObjectEnd: the object-guid flag) in the last one.
void SaveTaggedBatched(const UStruct* Struct, FArchive& Ar, void* Data, const UStruct* DefaultsStruct,
                       const void* Defaults, bool bObjectEnd)
{
	if (Ar.IsNoDelta())
	{
		DefaultsStruct = nullptr;
		Defaults = nullptr;
	}
	uint8 Buffer[4096];
	FTagBatchWriter Batch(Ar, Buffer, sizeof(Buffer));
	SaveTagged(Struct, Batch, Data, DefaultsStruct, Defaults, &Batch);
	if (bObjectEnd)
	{
		int32 HasGuid = 0;
		Batch << HasGuid;
	}
}

// Whether a guid of its own follows an object's list (and the guid), as the archive reads them.
template <typename TArchive>
void ReadObjectEnd(TArchive& Ar)
{
	int32 HasGuid = 0;
	Ar.Serialize(&HasGuid, sizeof(HasGuid));
	if (!Ar.IsError() && HasGuid != 0)
	{
		FGuid ObjectGuid;
		Ar << ObjectGuid;
	}
}

// A list, and with bObjectEnd an object's own list and its end. Bytes in memory are read in place, with no archive
// between them and the stream but the reader's own, which also reads the end when the list read whole; otherwise the
// end is read through the archive, as after any read.
void LoadTaggedList(const UStruct* Struct, FArchive& Ar, void* Data, bool bObjectEnd)
{
	const int64 Total = Ar.TotalSize();
	const int64 At = Ar.Tell();
	if (At >= Total)
		return;
	if (Ar.StoresNamesAsText())
		if (const uint8* Bytes = Ar.Peek(Total - At))
		{
			FTagBatchReader Reader(Ar, Bytes, Total - At);
			LoadTagged(Struct, Reader, Data, Total);
			if (!bObjectEnd)
				return;
			if (Reader.IsError())
				ReadObjectEnd(Ar);
			else
				ReadObjectEnd(Reader);
			return;
		}
	LoadTagged(Struct, Ar, Data, Total);
	if (bObjectEnd)
		ReadObjectEnd(Ar);
}
} // namespace

namespace UE::Object
{
void SerializeTaggedProperties(const UStruct* Struct, FArchive& Ar, void* Data, const UStruct* DefaultsStruct,
                               const void* Defaults)
{
	if (!Struct || !Data || Ar.IsError())
		return;
	if (Ar.IsLoading())
		LoadTaggedList(Struct, Ar, Data, false);
	else
	{
		if (Ar.IsNoDelta())
		{
			DefaultsStruct = nullptr;
			Defaults = nullptr;
		}
		if (!Ar.StoresNamesAsText())
		{
			SaveTagged(Struct, Ar, Data, DefaultsStruct, Defaults);
			return;
		}
		SaveTaggedBatched(Struct, Ar, Data, DefaultsStruct, Defaults, false);
	}
}

void SerializeObjectTaggedProperties(UObject* Object, FArchive& Ar)
{
	if (!Object || Ar.IsError())
		return;
	if (Ar.IsLoading() && Ar.Tell() >= Ar.TotalSize())
		return;
	if (Ar.IsLoading())
	{
		// An object on its own ends with whether a guid of its own follows.
		if (Object->GetClass())
			LoadTaggedList(Object->GetClass(), Ar, Object, true);
		else
			ReadObjectEnd(Ar);
		return;
	}
	const UObject* Archetype = Ar.IsSaving() && !Ar.IsNoDelta() ? Object->GetArchetype() : nullptr;
	if (Archetype == Object)
		Archetype = nullptr;
	const UStruct* DefaultsStruct = Archetype ? Archetype->GetClass() : nullptr;
	if (Ar.IsSaving() && Ar.StoresNamesAsText())
	{
		SaveTaggedBatched(Object->GetClass(), Ar, Object, DefaultsStruct, Archetype, true);
		return;
	}
	SerializeTaggedProperties(Object->GetClass(), Ar, Object, DefaultsStruct, Archetype);
	// Never a guid of its own, when written here.
	int32 HasGuid = 0;
	Ar << HasGuid;
}
} // namespace UE::Object

void UStruct::SerializeTaggedProperties(FArchive& Ar, void* Data, const UStruct* DefaultsStruct,
                                        const void* Defaults) const
{
	UE::Object::SerializeTaggedProperties(this, Ar, Data, DefaultsStruct, Defaults);
}

void UScriptStruct::SerializeItem(FArchive& Ar, void* Value, const void* Defaults) const
{
	if (const auto Native = GetCppStructOps().SerializeNative)
		Native(Ar, Value);
	else
		UE::Object::SerializeTaggedProperties(this, Ar, Value, this, Defaults);
}

namespace
{
struct FInstallSerializeHook
{
	FInstallSerializeHook() { UObject::SetSerializeHook(&UE::Object::SerializeObjectTaggedProperties); }
} GInstallSerializeHook;
} // namespace
