/*
 * Turns reflected property values into a compact byte stream and back, and compares and prints
 * them through the same property descriptions. FNetWriter and FNetReader handle raw bytes and
 * integers; WriteValue, ReadValue, Identical and ValueToText step over a property's fixed-size
 * array and pass each element to a helper that branches on its type and recurses into struct
 * members and array elements. The codec adds no type tags, so the write and read branches must
 * stay mirror images and both ends must walk the same members in the same order. A reader error is
 * sticky: once set, later reads consume nothing and return zero or false.
 */
#include "Net/NetCodec.h"

#include "Core/DateTime.h"
#include "Core/Guid.h"
#include "UObject/Class.h"
#include "UObject/CoreStructs.h"
#include "UObject/Function.h"
#include "UObject/PropertyTypes.h"
#include "UObject/ScriptStruct.h"

#include <cstring>
#include <mutex>

namespace
{
std::mutex GLimitsMutex;
// ReadElement takes its caps on nesting depth, string bytes and array counts from here. The
// writing helpers do not consult them, so a value above a cap can be encoded but is refused when
// decoded.
FNetLimits GLimits;

bool IsGuid(const UScriptStruct* Struct)
{
	return Struct == StaticStruct<FGuid>();
}
bool IsDateTime(const UScriptStruct* Struct)
{
	return Struct == StaticStruct<FDateTime>();
}
// Arrays of plain bytes travel as their bytes.
bool IsByteArray(const FArrayProperty* Array)
{
	// Bytes that carry an enum are left out and go element by element. Writer and reader both
	// branch on this test, so changing it changes the wire format.
	const FNumericProperty* Inner = CastField<FNumericProperty>(Array->Inner);
	return Inner && Inner->IsCppType<uint8>() && !Inner->GetIntPropertyEnum();
}
} // namespace

const FNetLimits& FNetLimits::Get()
{
	return GLimits;
}

void FNetLimits::Set(const FNetLimits& Limits)
{
	std::lock_guard Lock(GLimitsMutex);
	GLimits = Limits;
}

// ---- bytes ----

void FNetWriter::WriteBytes(const void* Data, int32 Count)
{
	if (Count > 0)
		Bytes.Append(static_cast<const uint8*>(Data), Count);
}

void FNetWriter::WriteU16(uint16 Value)
{
	// Low byte first whatever the host's byte order: 0x1234 goes out as 34 then 12. ReadU16
	// rebuilds it in that order, and the wider forms follow the same pattern.
	WriteByte(uint8(Value));
	WriteByte(uint8(Value >> 8));
}

void FNetWriter::WriteU32(uint32 Value)
{
	for (int32 I = 0; I < 4; ++I)
		WriteByte(uint8(Value >> (8 * I)));
}

void FNetWriter::WriteU64(uint64 Value)
{
	for (int32 I = 0; I < 8; ++I)
		WriteByte(uint8(Value >> (8 * I)));
}

void FNetWriter::WriteVarUInt(uint64 Value)
{
	// Seven bits per byte, lowest group first, with the top bit meaning that more follow. 300
	// leaves as 0xAC, 0x02: the low seven bits 0x2C with the flag, then 300 >> 7 = 2.
	while (Value >= 0x80)
	{
		WriteByte(uint8(Value) | 0x80);
		Value >>= 7;
	}
	WriteByte(uint8(Value));
}

void FNetWriter::WriteVarInt(int64 Value)
{
	// Zigzag mapping keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3. For -3
	// the shifted value is -6, and flipping all its bits gives 5, which fits one byte instead of
	// ten.
	WriteVarUInt((uint64(Value) << 1) ^ uint64(Value >> 63));
}

void FNetWriter::WriteString(std::string_view Value)
{
	// The prefix counts bytes, not characters, and no terminator is written.
	WriteVarUInt(Value.size());
	WriteBytes(Value.data(), int32(Value.size()));
}

uint8 FNetReader::ReadByte()
{
	if (bError || Pos >= Num)
	{
		bError = true;
		return 0;
	}
	return Data[Pos++];
}

bool FNetReader::ReadBytes(void* Out, int32 Count)
{
	// Comparing Count with the bytes left, rather than adding it to Pos, cannot overflow for a
	// huge Count. On failure neither Out nor Pos changes.
	if (bError || Count < 0 || Count > Num - Pos)
	{
		bError = true;
		return false;
	}
	// An empty read may come with a null Out, which memcpy must not be given even for zero bytes.
	if (Count)
		std::memcpy(Out, Data + Pos, Count);
	Pos += Count;
	return true;
}

void FNetReader::Skip(int32 Count)
{
	if (bError || Count < 0 || Count > Num - Pos)
		bError = true;
	else
		Pos += Count;
}

uint16 FNetReader::ReadU16()
{
	uint16 V = ReadByte();
	V |= uint16(ReadByte()) << 8;
	// If the input ended partway, the bytes already gathered are dropped, so a caller gets either
	// the whole number or 0. Since 0 is also a valid value, only the error flag tells the two
	// apart.
	return bError ? 0 : V;
}

uint32 FNetReader::ReadU32()
{
	uint32 V = 0;
	for (int32 I = 0; I < 4; ++I)
		V |= uint32(ReadByte()) << (8 * I);
	return bError ? 0 : V;
}

uint64 FNetReader::ReadU64()
{
	uint64 V = 0;
	for (int32 I = 0; I < 8; ++I)
		V |= uint64(ReadByte()) << (8 * I);
	return bError ? 0 : V;
}

uint64 FNetReader::ReadVarUInt()
{
	uint64 V = 0;
	// Shifts run from 0 to 63, so at most ten bytes are taken. If the tenth still has its top bit
	// set, the loop ends and the number is refused. For 0xAC, 0x02 the result is 44 + (2 << 7) =
	// 300.
	for (int32 Shift = 0; Shift < 64; Shift += 7)
	{
		const uint8 B = ReadByte();
		if (bError)
			return 0;
		V |= uint64(B & 0x7f) << Shift;
		if (!(B & 0x80))
			return V;
	}
	bError = true;
	return 0;
}

int64 FNetReader::ReadVarInt()
{
	const uint64 V = ReadVarUInt();
	// Undoes the zigzag step: the low bit selects a mask of all zeros or all ones. 5 gives 2 ^ -1
	// = -3. After a failed read V is 0 and so is the result.
	return int64(V >> 1) ^ -int64(V & 1);
}

int32 FNetReader::ReadCount(int32 Max, int32 MinBytesEach)
{
	const uint64 V = ReadVarUInt();
	// Max is tested first, which keeps the product within 64 bits. With 56 bytes left and 28 as
	// the minimum per element, a count of 2 passes and 3 is an error. A MinBytesEach of 0 leaves
	// Max as the only bound.
	if (bError || V > uint64(Max) || (MinBytesEach > 0 && V * uint64(MinBytesEach) > uint64(Num - Pos)))
	{
		bError = true;
		return 0;
	}
	return int32(V);
}

bool FNetReader::ReadString(FString& Out, int32 MaxBytes)
{
	// Passing 1 byte per element makes ReadCount prove that Len bytes remain, so the construction
	// below needs no check of its own. Out keeps its old text when the count is refused.
	const int32 Len = ReadCount(MaxBytes, 1);
	if (bError)
		return false;
	Out = FString(reinterpret_cast<const char*>(Data + Pos), Len);
	Pos += Len;
	return true;
}

// ---- values ----

namespace UE::Net
{
bool IsSupported(const FProperty* Property, FString* OutWhy)
{
	auto Refuse = [&](const FProperty* P)
	{
		// OutWhy is optional and is written only on refusal.
		if (OutWhy)
			*OutWhy = FString::Printf("%s (%s)", *P->GetName(), *P->GetCPPType());
		return false;
	};
	if (CastField<FBoolProperty>(Property) || CastField<FNumericProperty>(Property) ||
	    CastField<FEnumProperty>(Property) || CastField<FNameProperty>(Property) || CastField<FStrProperty>(Property))
		return true;
	if (CastField<FObjectProperty>(Property) || CastField<FWeakObjectProperty>(Property) ||
	    CastField<FSoftObjectProperty>(Property))
		return true;
	if (const FStructProperty* Struct = CastField<FStructProperty>(Property))
	{
		// These two have encodings of their own, so their members are not examined. WriteElement,
		// ReadElement, MinEncodedSize and the comparison make the same exception.
		if (IsGuid(Struct->Struct) || IsDateTime(Struct->Struct))
			return true;
		// The first unsupported member ends the search, and OutWhy names that member rather than
		// the struct around it.
		for (const FProperty* Member : Struct->Struct->GetAllProperties())
			if (!IsSupported(Member, OutWhy))
				return false;
		return true;
	}
	// For an array the outer Refuse runs last and overwrites OutWhy, so the report names the array
	// property, not its inner one.
	if (const FArrayProperty* Array = CastField<FArrayProperty>(Property))
		return IsSupported(Array->Inner, OutWhy) || Refuse(Property);
	return Refuse(Property);
}

int32 MinEncodedSize(const FProperty* Property)
{
	// The fewest bytes one element can take, used by ReadElement to reject array counts the
	// remaining input cannot hold. One byte covers a bool, a short integer, or the zero length of
	// an empty string or array. An estimate above the real encoding would make valid arrays fail,
	// so update this together with WriteElement.
	int32 Size = 1;
	if (const FNumericProperty* Numeric = CastField<FNumericProperty>(Property))
		Size = Numeric->IsFloatingPoint() ? Property->GetElementSize() : 1;
	else if (const FStructProperty* Struct = CastField<FStructProperty>(Property))
	{
		if (IsGuid(Struct->Struct))
			Size = 16;
		else if (IsDateTime(Struct->Struct))
			Size = 1;
		else
		{
			// Members add up, each times its fixed array size: an FGuid and a float[3] need 16 + 3
			// * 4 = 28 bytes. A struct without members gives 0, which turns off the bytes-left
			// test in ReadCount.
			Size = 0;
			for (const FProperty* Member : Struct->Struct->GetAllProperties())
				Size += MinEncodedSize(Member) * Member->ArrayDim;
		}
	}
	return Size;
}

namespace
{
void WriteElement(FNetWriter& W, const FProperty* P, const void* V, INetObjectMap& Map)
{
	// The order of the casts matters: soft references are caught before FObjectPropertyBase, so
	// they travel as path text instead of going through Map. ReadElement tests in the same order.
	if (const FBoolProperty* Bool = CastField<FBoolProperty>(P))
		W.WriteByte(Bool->GetPropertyValue(V) ? 1 : 0);
	else if (const FEnumProperty* Enum = CastField<FEnumProperty>(P))
		W.WriteVarInt(Enum->GetUnderlyingProperty()->GetSignedIntPropertyValue(V));
	else if (const FNumericProperty* Numeric = CastField<FNumericProperty>(P))
	{
		// Floating-point values are copied as they lie in memory, so both peers need the same byte
		// order and element size.
		if (Numeric->IsFloatingPoint())
			W.WriteBytes(V, P->GetElementSize());
		else if (P->IsCppType<int8>() || P->IsCppType<int16>() || P->IsCppType<int32>() || P->IsCppType<int64>())
			W.WriteVarInt(Numeric->GetSignedIntPropertyValue(V));
		else
			W.WriteVarUInt(Numeric->GetUnsignedIntPropertyValue(V));
	}
	else if (CastField<FNameProperty>(P))
		W.WriteString(static_cast<const FName*>(V)->ToString().View());
	else if (CastField<FStrProperty>(P))
		W.WriteString(static_cast<const FString*>(V)->View());
	else if (CastField<FSoftObjectProperty>(P))
		W.WriteString(static_cast<const FSoftObjectPtr*>(V)->ToSoftObjectPath().ToString().View());
	else if (const FObjectPropertyBase* Object = CastField<FObjectPropertyBase>(P))
		Map.WriteObject(W, Object->GetObjectPropertyValue(V));
	else if (const FStructProperty* Struct = CastField<FStructProperty>(P))
	{
		if (IsGuid(Struct->Struct))
		{
			const FGuid& G = *static_cast<const FGuid*>(V);
			W.WriteU32(G.A);
			W.WriteU32(G.B);
			W.WriteU32(G.C);
			W.WriteU32(G.D);
		}
		else if (IsDateTime(Struct->Struct))
			W.WriteVarInt(static_cast<const FDateTime*>(V)->GetTicks());
		else
			for (const FProperty* Member : Struct->Struct->GetAllProperties())
				WriteValue(W, Member, Member->ContainerPtrToValuePtr(V), Map);
	}
	else if (const FArrayProperty* Array = CastField<FArrayProperty>(P))
	{
		FScriptArrayHelper Helper(Array, V);
		W.WriteVarUInt(uint64(Helper.Num()));
		// One byte per element here, while the per-element path would send a uint8 of 200 as a
		// two-byte varint.
		if (IsByteArray(Array))
		{
			W.WriteBytes(Helper.GetRawPtr(), Helper.Num());
			return;
		}
		for (int32 I = 0; I < Helper.Num(); ++I)
			WriteElement(W, Array->Inner, Helper.GetRawPtr(I), Map);
	}
}

bool ReadElement(FNetReader& R, const FProperty* P, void* V, INetObjectMap& Map, int32 Depth)
{
	const FNetLimits& Limits = FNetLimits::Get();
	// Depth grows by one for each struct member and each array element. For a struct read at depth
	// 0 that holds an array, the array is at 1 and its elements at 2. The cap bounds the
	// recursion.
	if (Depth > Limits.MaxDepth)
	{
		R.SetError();
		return false;
	}
	if (const FBoolProperty* Bool = CastField<FBoolProperty>(P))
	{
		// Only 0 and 1 are accepted. Any other byte sets the error and stores false.
		const uint8 B = R.ReadByte();
		if (B > 1)
			R.SetError();
		Bool->SetPropertyValue(V, B == 1);
	}
	else if (const FEnumProperty* Enum = CastField<FEnumProperty>(P))
		Enum->GetUnderlyingProperty()->SetIntPropertyValue(V, R.ReadVarInt());
	else if (const FNumericProperty* Numeric = CastField<FNumericProperty>(P))
	{
		if (Numeric->IsFloatingPoint())
			R.ReadBytes(V, P->GetElementSize());
		else if (P->IsCppType<int8>() || P->IsCppType<int16>() || P->IsCppType<int32>() || P->IsCppType<int64>())
			Numeric->SetIntPropertyValue(V, R.ReadVarInt());
		else
			Numeric->SetIntPropertyValue(V, int64(R.ReadVarUInt()));
	}
	else if (CastField<FNameProperty>(P))
	{
		FString Text;
		// The result is not tested here: a failed read leaves Text empty, V becomes the default
		// name, and the final return reports the error.
		R.ReadString(Text, Limits.MaxStringBytes);
		*static_cast<FName*>(V) = Text.IsEmpty() ? FName() : FName(*Text);
	}
	else if (CastField<FStrProperty>(P))
		R.ReadString(*static_cast<FString*>(V), Limits.MaxStringBytes);
	else if (CastField<FSoftObjectProperty>(P))
	{
		FString Text;
		R.ReadString(Text, Limits.MaxStringBytes);
		*static_cast<FSoftObjectPtr*>(V) = FSoftObjectPtr(FSoftObjectPath(Text));
	}
	else if (const FObjectPropertyBase* ObjectProp = CastField<FObjectPropertyBase>(P))
	{
		UObject* Object = nullptr;
		// A false return from the map fails the whole read, unlike the class mismatch below, which
		// only nulls this reference.
		if (!Map.ReadObject(R, Object))
			R.SetError();
		// An object of the wrong class is a reference this peer cannot hold: it reads null.
		if (!ObjectProp->SetObjectPropertyValue(V, Object))
			ObjectProp->SetObjectPropertyValue(V, nullptr);
	}
	else if (const FStructProperty* Struct = CastField<FStructProperty>(P))
	{
		if (IsGuid(Struct->Struct))
		{
			FGuid& G = *static_cast<FGuid*>(V);
			G.A = R.ReadU32();
			G.B = R.ReadU32();
			G.C = R.ReadU32();
			G.D = R.ReadU32();
		}
		else if (IsDateTime(Struct->Struct))
			*static_cast<FDateTime*>(V) = FDateTime(R.ReadVarInt());
		else
			for (const FProperty* Member : Struct->Struct->GetAllProperties())
				if (!ReadValue(R, Member, Member->ContainerPtrToValuePtr(V), Map, Depth + 1))
					return false;
	}
	else if (const FArrayProperty* Array = CastField<FArrayProperty>(P))
	{
		// The count is checked against the cap and the bytes left before the array grows.
		const int32 Count = R.ReadCount(Limits.MaxArrayNum, MinEncodedSize(Array->Inner));
		// Leaving before the resize keeps the array's old contents when the count is refused. A
		// failure further on leaves the array resized and partly filled, so callers must not treat
		// V as unchanged after false.
		if (R.IsError())
			return false;
		FScriptArrayHelper Helper(Array, V);
		Helper.Resize(Count);
		if (IsByteArray(Array))
			return R.ReadBytes(Helper.GetRawPtr(), Count);
		for (int32 I = 0; I < Count; ++I)
			if (!ReadElement(R, Array->Inner, Helper.GetRawPtr(I), Map, Depth + 1))
				return false;
	}
	else
		R.SetError();
	return !R.IsError();
}

bool IdenticalElement(const FProperty* P, const void* A, const void* B)
{
	// One switch on the kind the property carries: this runs for every replicated member of every due actor.
	switch (P->GetKind())
	{
	case EPropertyKind::Bool:
		return *static_cast<const bool*>(A) == *static_cast<const bool*>(B);
	case EPropertyKind::Integer:
	case EPropertyKind::Enum:
	case EPropertyKind::Float:
		// Floats by their bits, as they travel: -0 after +0 is a change.
		return std::memcmp(A, B, size_t(P->GetElementSize())) == 0;
	case EPropertyKind::Name:
		return *static_cast<const FName*>(A) == *static_cast<const FName*>(B);
	case EPropertyKind::String:
		// Exactly: a change of case is a change the clients must see.
		return static_cast<const FString*>(A)->Str() == static_cast<const FString*>(B)->Str();
	case EPropertyKind::Object:
		return *static_cast<const UObject* const*>(A) == *static_cast<const UObject* const*>(B);
	case EPropertyKind::WeakObject:
	{
		const FObjectPropertyBase* Object = static_cast<const FObjectPropertyBase*>(P);
		// Weak references are compared by the object each one yields, not by their stored bytes.
		return Object->GetObjectPropertyValue(A) == Object->GetObjectPropertyValue(B);
	}
	case EPropertyKind::Struct:
	{
		const FStructProperty* Struct = static_cast<const FStructProperty*>(P);
		if (IsGuid(Struct->Struct) || IsDateTime(Struct->Struct))
			return P->Identical(A, B, 0);
		// Going member by member keeps padding bytes out of the result and applies the exact
		// string and float rules above to nested values.
		for (const FProperty* Member : Struct->Struct->GetAllProperties())
			if (!Identical(Member, Member->ContainerPtrToValuePtr(A), Member->ContainerPtrToValuePtr(B)))
				return false;
		return true;
	}
	case EPropertyKind::Array:
	{
		const FArrayProperty* Array = static_cast<const FArrayProperty*>(P);
		FScriptArrayHelper HA(Array, A), HB(Array, B);
		// Lengths must match before the block compare or the loop, since both use only HA's count
		// to index the two arrays. Two empty arrays are equal without their data pointers reaching
		// memcmp.
		if (HA.Num() != HB.Num())
			return false;
		const FProperty* Inner = Array->Inner;
		const EPropertyKind InnerKind = Inner->GetKind();
		// Arrays of plain numbers compare as one block.
		if (InnerKind == EPropertyKind::Integer || InnerKind == EPropertyKind::Enum ||
		    InnerKind == EPropertyKind::Float || InnerKind == EPropertyKind::Bool)
			return HA.Num() == 0 ||
			       std::memcmp(HA.GetRawPtr(), HB.GetRawPtr(), size_t(HA.Num()) * size_t(Inner->GetElementSize())) == 0;
		for (int32 I = 0; I < HA.Num(); ++I)
			if (!IdenticalElement(Inner, HA.GetRawPtr(I), HB.GetRawPtr(I)))
				return false;
		return true;
	}
	default:
		return P->Identical(A, B, 0);
	}
}

void ElementText(FString& Out, const FProperty* P, const void* V, const FObjectText& ObjectText)
{
	// FGuid and FDateTime fall through to ExportTextItem. Other structs print their members by
	// name, so float members X = 1 and Y = 2.5 give "(X=1,Y=2.5)".
	if (const FStructProperty* Struct = CastField<FStructProperty>(P);
	    Struct && !IsGuid(Struct->Struct) && !IsDateTime(Struct->Struct))
	{
		Out += "(";
		bool bFirst = true;
		for (const FProperty* Member : Struct->Struct->GetAllProperties())
		{
			Out += bFirst ? "" : ",";
			bFirst = false;
			Out += Member->GetName() + "=" + ValueToText(Member, Member->ContainerPtrToValuePtr(V), ObjectText);
		}
		Out += ")";
	}
	else if (const FArrayProperty* Array = CastField<FArrayProperty>(P))
	{
		FScriptArrayHelper Helper(Array, V);
		Out += "[";
		for (int32 I = 0; I < Helper.Num(); ++I)
		{
			Out += I ? "," : "";
			ElementText(Out, Array->Inner, Helper.GetRawPtr(I), ObjectText);
		}
		Out += "]";
	}
	else if (const FObjectPropertyBase* Object = CastField<FObjectPropertyBase>(P);
	         Object && !CastField<FSoftObjectProperty>(P) && ObjectText)
		Out += ObjectText(Object->GetObjectPropertyValue(V));
	else if (const FNumericProperty* Numeric = CastField<FNumericProperty>(P); Numeric && Numeric->IsFloatingPoint())
	{
		// Exact bits, so dumps compare exactly.
		const double D = Numeric->GetFloatingPointPropertyValue(V);
		// Seventeen significant digits are enough to tell any two different finite doubles apart;
		// 0.1 prints as 0.10000000000000001.
		Out += FString::Printf("%.17g", D);
	}
	else
		P->ExportTextItem(Out, V);
}
} // namespace

void WriteValue(FNetWriter& Writer, const FProperty* Property, const void* Value, INetObjectMap& Map)
{
	// ArrayDim is not written: the reader takes it from its own property, so both sides must
	// declare the same size. Value points at the first element, and the rest follow at
	// GetElementSize() intervals.
	for (int32 I = 0; I < Property->ArrayDim; ++I)
		WriteElement(Writer, Property, static_cast<const uint8*>(Value) + I * Property->GetElementSize(), Map);
}

bool ReadValue(FNetReader& Reader, const FProperty* Property, void* Value, INetObjectMap& Map, int32 Depth)
{
	// Value must already hold constructed elements, because strings, names and arrays are assigned
	// into rather than created. Elements read before a failure keep their new values.
	for (int32 I = 0; I < Property->ArrayDim; ++I)
		if (!ReadElement(Reader, Property, static_cast<uint8*>(Value) + I * Property->GetElementSize(), Map, Depth))
			return false;
	return !Reader.IsError();
}

bool Identical(const FProperty* Property, const void* A, const void* B)
{
	for (int32 I = 0; I < Property->ArrayDim; ++I)
		if (!IdenticalElement(Property, static_cast<const uint8*>(A) + I * Property->GetElementSize(),
		                      static_cast<const uint8*>(B) + I * Property->GetElementSize()))
			return false;
	return true;
}

FString ValueToText(const FProperty* Property, const void* Value, const FObjectText& ObjectText)
{
	FString Out;
	for (int32 I = 0; I < Property->ArrayDim; ++I)
	{
		// Fixed-size array elements are joined with "|", which sets them apart from the "[a,b]"
		// form of dynamic arrays.
		Out += I ? "|" : "";
		ElementText(Out, Property, static_cast<const uint8*>(Value) + I * Property->GetElementSize(), ObjectText);
	}
	return Out;
}

void WriteParms(FNetWriter& Writer, const UFunction* Function, const void* Parms, INetObjectMap& Map)
{
	// Parameters go out in GetParams() order without names or a count, and the return value is
	// skipped. ReadParms must use the same list and the same filter, or every later parameter
	// would be read from the wrong position.
	for (const FProperty* Param : Function->GetParams())
		if (!Param->HasAnyPropertyFlags(CPF_ReturnParm))
			WriteValue(Writer, Param, Param->ContainerPtrToValuePtr(Parms), Map);
}

bool ReadParms(FNetReader& Reader, const UFunction* Function, void* Parms, INetObjectMap& Map)
{
	for (const FProperty* Param : Function->GetParams())
		if (!Param->HasAnyPropertyFlags(CPF_ReturnParm))
			if (!ReadValue(Reader, Param, Param->ContainerPtrToValuePtr(Parms), Map))
				return false;
	// Covers a function with nothing to read: a reader that had already failed still yields false.
	return !Reader.IsError();
}

FString ParmsToText(const UFunction* Function, const void* Parms, const FObjectText& ObjectText)
{
	FString Out;
	for (const FProperty* Param : Function->GetParams())
		if (!Param->HasAnyPropertyFlags(CPF_ReturnParm))
		{
			// An empty Out marks the first parameter, which works because each one adds at least
			// its "=". Two of them print as "A=1, B=2".
			Out += Out.IsEmpty() ? "" : ", ";
			Out += Param->GetName() + "=" + ValueToText(Param, Param->ContainerPtrToValuePtr(Parms), ObjectText);
		}
	return Out;
}
} // namespace UE::Net
