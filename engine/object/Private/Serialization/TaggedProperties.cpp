#include "Serialization/TaggedProperties.h"

#include "TaggedType.h"

#include "UObject/Enum.h"
#include "UObject/PropertyTypes.h"
#include "UObject/ScriptStruct.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <typeinfo>
#include <unordered_map>

using namespace UE::Object;
using namespace UE::Object::Private;

// Wire form of one tag (all integers little-endian):
//   FName Name ("None" ends the list), FName Type, int32 Size (bytes of the value that follows), int32 ArrayIndex,
//   then by type: struct name and a 16-byte guid (structs), the value byte (bools, whose Size is 0), the enum name
//   (bytes, "None" for a plain byte, and enums), the inner type (arrays, sets), the key and value types (maps);
//   then uint8 HasPropertyGuid and the guid when it is set.
// A tag matches a property whose type and type names are the same; any other is skipped by its size.

namespace
{
// Counts of elements that take no bytes (object references through an archive that cannot carry objects) are
// still bounded.
constexpr int64 ZeroSizeElementAllowance = 65536;

struct FTypeNames
{
	FName Bool{"BoolProperty"}, Byte{"ByteProperty"}, Enum{"EnumProperty"}, Name{"NameProperty"}, Str{"StrProperty"},
	    Text{"TextProperty"}, Struct{"StructProperty"}, Object{"ObjectProperty"}, Class{"ClassProperty"},
	    Weak{"WeakObjectProperty"}, Soft{"SoftObjectProperty"}, SoftClass{"SoftClassProperty"},
	    Interface{"InterfaceProperty"}, Array{"ArrayProperty"}, Set{"SetProperty"}, Map{"MapProperty"},
	    Int8{"Int8Property"}, Int16{"Int16Property"}, Int{"IntProperty"}, Int64{"Int64Property"},
	    UInt16{"UInt16Property"}, UInt32{"UInt32Property"}, UInt64{"UInt64Property"}, Float{"FloatProperty"},
	    Double{"DoubleProperty"};
};
const FTypeNames& TypeNames()
{
	static const FTypeNames Names;
	return Names;
}

struct FKindInfo
{
	EKind Kind = EKind::Unsupported;
	FName Type;
};

// Exact type first (cheap), then the class hierarchy for kinds derived elsewhere.
FKindInfo Classify(const FProperty* P)
{
	const FTypeNames& N = TypeNames();
	const std::type_info& T = typeid(*P);
	if (T == typeid(FIntProperty))
		return {EKind::Numeric, N.Int};
	if (T == typeid(FFloatProperty))
		return {EKind::Numeric, N.Float};
	if (T == typeid(FBoolProperty))
		return {EKind::Bool, N.Bool};
	if (T == typeid(FStrProperty))
		return {EKind::Str, N.Str};
	if (T == typeid(FNameProperty))
		return {EKind::Name, N.Name};
	if (T == typeid(FStructProperty))
		return {EKind::Struct, N.Struct};
	if (T == typeid(FByteProperty))
		return {EKind::Byte, N.Byte};
	if (T == typeid(FDoubleProperty))
		return {EKind::Numeric, N.Double};
	if (T == typeid(FInt64Property))
		return {EKind::Numeric, N.Int64};
	if (T == typeid(FArrayProperty))
		return {EKind::Array, N.Array};
	if (T == typeid(FObjectProperty))
		return {EKind::Object, N.Object};
	if (T == typeid(FEnumProperty))
		return {EKind::Enum, N.Enum};
	if (T == typeid(FTextProperty))
		return {EKind::Text, N.Text};
	if (T == typeid(FMapProperty))
		return {EKind::Map, N.Map};
	if (T == typeid(FSetProperty))
		return {EKind::Set, N.Set};
	if (T == typeid(FClassProperty))
		return {EKind::Object, N.Class};
	if (T == typeid(FWeakObjectProperty))
		return {EKind::Object, N.Weak};
	if (T == typeid(FSoftObjectProperty))
		return {EKind::Soft, N.Soft};
	if (T == typeid(FSoftClassProperty))
		return {EKind::Soft, N.SoftClass};
	if (T == typeid(FInterfaceProperty))
		return {EKind::Interface, N.Interface};
	if (T == typeid(FInt8Property))
		return {EKind::Numeric, N.Int8};
	if (T == typeid(FInt16Property))
		return {EKind::Numeric, N.Int16};
	if (T == typeid(FUInt16Property))
		return {EKind::Numeric, N.UInt16};
	if (T == typeid(FUInt32Property))
		return {EKind::Numeric, N.UInt32};
	if (T == typeid(FUInt64Property))
		return {EKind::Numeric, N.UInt64};

	if (dynamic_cast<const FBoolProperty*>(P))
		return {EKind::Bool, P->GetID()};
	if (dynamic_cast<const FByteProperty*>(P))
		return {EKind::Byte, P->GetID()};
	if (dynamic_cast<const FNumericProperty*>(P))
		return {EKind::Numeric, P->GetID()};
	if (dynamic_cast<const FEnumProperty*>(P))
		return {EKind::Enum, P->GetID()};
	if (dynamic_cast<const FNameProperty*>(P))
		return {EKind::Name, P->GetID()};
	if (dynamic_cast<const FStrProperty*>(P))
		return {EKind::Str, P->GetID()};
	if (dynamic_cast<const FTextProperty*>(P))
		return {EKind::Text, P->GetID()};
	if (dynamic_cast<const FStructProperty*>(P))
		return {EKind::Struct, P->GetID()};
	if (dynamic_cast<const FSoftObjectProperty*>(P))
		return {EKind::Soft, P->GetID()};
	if (dynamic_cast<const FObjectPropertyBase*>(P))
		return {EKind::Object, P->GetID()};
	if (dynamic_cast<const FInterfaceProperty*>(P))
		return {EKind::Interface, P->GetID()};
	if (dynamic_cast<const FArrayProperty*>(P))
		return {EKind::Array, P->GetID()};
	if (dynamic_cast<const FSetProperty*>(P))
		return {EKind::Set, P->GetID()};
	if (dynamic_cast<const FMapProperty*>(P))
		return {EKind::Map, P->GetID()};
	// Delegates: bindings are not data.
	return {EKind::Unsupported, FName()};
}

bool IsSerializable(const FProperty* P, const FKindInfo& K)
{
	switch (K.Kind)
	{
	case EKind::Unsupported:
		return false;
	case EKind::Array:
	{
		const FProperty* Inner = static_cast<const FArrayProperty*>(P)->Inner;
		return IsSerializable(Inner, Classify(Inner));
	}
	case EKind::Set:
	{
		const FProperty* Inner = static_cast<const FSetProperty*>(P)->ElementProp;
		return IsSerializable(Inner, Classify(Inner));
	}
	case EKind::Map:
	{
		const FMapProperty* M = static_cast<const FMapProperty*>(P);
		return IsSerializable(M->KeyProp, Classify(M->KeyProp)) && IsSerializable(M->ValueProp, Classify(M->ValueProp));
	}
	default:
		return true;
	}
}

void SetTypeNames(const FProperty* P, const FKindInfo& K, FProperty::FTaggedType& Out)
{
	switch (K.Kind)
	{
	case EKind::Struct:
		Out.TypeName = static_cast<const FStructProperty*>(P)->Struct->GetFName();
		break;
	case EKind::Byte:
	{
		const UEnum* Enum = static_cast<const FByteProperty*>(P)->Enum;
		Out.TypeName = Enum ? Enum->GetFName() : FName();
		break;
	}
	case EKind::Enum:
	{
		const UEnum* Enum = static_cast<const FEnumProperty*>(P)->GetEnum();
		Out.TypeName = Enum ? Enum->GetFName() : FName();
		break;
	}
	case EKind::Array:
		Out.TypeName = Classify(static_cast<const FArrayProperty*>(P)->Inner).Type;
		break;
	case EKind::Set:
		Out.TypeName = Classify(static_cast<const FSetProperty*>(P)->ElementProp).Type;
		break;
	case EKind::Map:
	{
		const FMapProperty* M = static_cast<const FMapProperty*>(P);
		Out.TypeName = Classify(M->KeyProp).Type;
		Out.ValueTypeName = Classify(M->ValueProp).Type;
		break;
	}
	default:
		break;
	}
}

using FTaggedType = FProperty::FTaggedType;

// Classifying takes type comparisons that cost far more than a value write, so it is done once per property.
const FTaggedType& TaggedTypeOf(const FProperty* P)
{
	std::atomic<FTaggedType*>& Cache = P->GetTaggedTypeCache();
	if (const FTaggedType* Known = Cache.load(std::memory_order_acquire))
		return *Known;
	FTaggedType* Made = new FTaggedType();
	const FKindInfo K = Classify(P);
	Made->Kind = K.Kind;
	Made->Type = K.Type;
	Made->bSerializable = IsSerializable(P, K);
	SetTypeNames(P, K, *Made);
	FTaggedType* Expected = nullptr;
	if (!Cache.compare_exchange_strong(Expected, Made, std::memory_order_acq_rel, std::memory_order_acquire))
	{
		delete Made;
		return *Expected;
	}
	return *Made;
}

// Native serialisers, registered once per struct; an append-only table read without a lock.
struct FNativeEntry
{
	std::atomic<const UScriptStruct*> Struct{nullptr};
	FNativeStructSerializer Serializer = nullptr;
	int32 MinBytes = 1;
};
constexpr int32 MaxNativeStructs = 128;
FNativeEntry GNativeEntries[MaxNativeStructs];
std::atomic<int32> GNativeCount{0};
std::mutex GNativeMutex;

const FNativeEntry* FindNative(const UScriptStruct* Struct)
{
	const int32 Count = GNativeCount.load(std::memory_order_acquire);
	for (int32 I = 0; I < Count; ++I)
		if (GNativeEntries[I].Struct.load(std::memory_order_relaxed) == Struct)
			return &GNativeEntries[I];
	return nullptr;
}

int64 MinBytesOf(const FProperty* P, const FTaggedType& K)
{
	switch (K.Kind)
	{
	case EKind::Bool:
		return 1;
	case EKind::Numeric:
		return P->GetElementSize();
	case EKind::Byte:
		return static_cast<const FByteProperty*>(P)->Enum ? 4 : 1;
	case EKind::Enum:
	case EKind::Name:
	case EKind::Str:
		return 4;
	case EKind::Soft:
		return 12; // package name, asset name, sub-path
	case EKind::Text:
		return 9; // flags, history, and at least one more int32
	case EKind::Struct:
	{
		const FNativeEntry* Native = FindNative(static_cast<const FStructProperty*>(P)->Struct);
		return Native ? Native->MinBytes : 4;
	}
	case EKind::Map:
	{
		const FMapProperty* M = static_cast<const FMapProperty*>(P);
		return MinBytesOf(M->KeyProp, TaggedTypeOf(M->KeyProp)) + MinBytesOf(M->ValueProp, TaggedTypeOf(M->ValueProp));
	}
	case EKind::Array:
		return 4;
	case EKind::Set:
		return 8;
	default:
		return 0; // object references: the archive decides
	}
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

// One scratch element of a property, constructed and destroyed with its own operations.
class FScratchValue
{
public:
	explicit FScratchValue(const FProperty* InProperty) : Property(InProperty)
	{
		Memory = ::operator new(size_t(std::max(Property->GetElementSize(), 1)), std::align_val_t(Align()));
		Property->InitializeValue(Memory);
	}
	~FScratchValue()
	{
		Property->DestroyValue(Memory);
		::operator delete(Memory, std::align_val_t(Align()));
	}
	FScratchValue(const FScratchValue&) = delete;
	FScratchValue& operator=(const FScratchValue&) = delete;
	void* Get() const { return Memory; }
	void Reset()
	{
		Property->DestroyValue(Memory);
		Property->InitializeValue(Memory);
	}

private:
	size_t Align() const { return size_t(std::max<int32>(Property->GetMinAlignment(), alignof(void*))); }
	const FProperty* Property;
	void* Memory = nullptr;
};

bool ShouldSerialize(const FProperty* P, const FArchive& Ar)
{
	const EPropertyFlags Flags = P->GetPropertyFlags();
	if (Ar.IsSaveGame() && !(Flags & CPF_SaveGame))
		return false;
	if ((Flags & CPF_Transient) && Ar.IsPersistent())
		return false;
	if ((Flags & CPF_DuplicateTransient) && Ar.HasAnyPortFlags(PPF_Duplicate))
		return false;
	return true;
}

bool ReadCount(FArchive& Ar, int64 Limit, int64 MinBytes, int32& Count)
{
	Count = 0;
	Ar << Count;
	if (Ar.IsError())
		return false;
	const int64 Left = Limit - Ar.Tell();
	const bool bFits =
	    Count >= 0 && Left >= 0 &&
	    (MinBytes > 0 ? int64(Count) <= Left / MinBytes : int64(Count) <= Left + ZeroSizeElementAllowance);
	if (!bFits)
	{
		Ar.SetError();
		Count = 0;
	}
	return bFits;
}

// "EType::Value"; a value without a name travels as its number.
void WriteEnumValue(FArchive& Ar, const UEnum* Enum, int64 Value)
{
	FName Name = Enum ? Enum->GetNameByValue(Value) : FName();
	if (Name.IsNone())
		Name = FName(FString::Printf("%lld", static_cast<long long>(Value)));
	else if (Name.ToString().Find("::") == INDEX_NONE)
		Name = FName(Enum->GetName() + "::" + Name.ToString());
	Ar << Name;
}

// False (value untouched) when the name is not one of the enum's and not a number.
bool ReadEnumValue(FArchive& Ar, const UEnum* Enum, int64& Out)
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

// Size and array index in one write; answers where the size is, to be filled in once the value is written.
int64 WriteSizeAndIndex(FArchive& Ar, int32 ArrayIndex)
{
	const int64 SizePos = Ar.Tell();
	int32 SizeAndIndex[2] = {0, ArrayIndex};
	Ar.Serialize(SizeAndIndex, sizeof(SizeAndIndex));
	return SizePos;
}

// False (and the archive's error) when the value is too large for a tag.
bool PatchSize(FArchive& Ar, int64 SizePos, int64 Start)
{
	const int64 End = Ar.Tell();
	if (End - Start > INT32_MAX)
	{
		Ar.SetError();
		return false;
	}
	int32 Size = int32(End - Start);
	Ar.Seek(SizePos);
	Ar << Size;
	Ar.Seek(End);
	return true;
}

void WriteNoGuid(FArchive& Ar)
{
	uint8 HasGuid = 0;
	Ar << HasGuid;
}

void WriteStructTypeNames(FArchive& Ar, FName StructName)
{
	FGuid StructGuid;
	Ar << StructName << StructGuid;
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

// Reads the rest of a tag after its name; false (with the archive's error) when it is damaged.
bool ReadTagHeader(FArchive& Ar, FTagHeader& Tag)
{
	const FTypeNames& N = TypeNames();
	Ar << Tag.Type;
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
	else if (Tag.Type == N.Byte || Tag.Type == N.Enum || Tag.Type == N.Array || Tag.Type == N.Set)
		Ar << Tag.TypeName;
	else if (Tag.Type == N.Map)
		Ar << Tag.TypeName << Tag.ValueTypeName;
	uint8 HasGuid = 0;
	Ar << HasGuid;
	if (HasGuid)
	{
		FGuid PropertyGuid;
		Ar << PropertyGuid;
	}
	return !Ar.IsError();
}

void SaveTagged(const UStruct* Struct, FArchive& Ar, void* Data, const UStruct* DefaultsStruct, const void* Defaults);
void LoadTagged(const UStruct* Struct, FArchive& Ar, void* Data, int64 Limit);

void WriteValue(const FProperty* P, const FTaggedType& K, FArchive& Ar, void* Value)
{
	switch (K.Kind)
	{
	case EKind::Bool:
	{
		uint8 B = *static_cast<const bool*>(Value) ? 1 : 0;
		Ar << B;
		break;
	}
	case EKind::Numeric:
		Ar.Serialize(Value, P->GetElementSize());
		break;
	case EKind::Byte:
		if (const UEnum* Enum = static_cast<const FByteProperty*>(P)->Enum)
			WriteEnumValue(Ar, Enum, *static_cast<const uint8*>(Value));
		else
			Ar.Serialize(Value, 1);
		break;
	case EKind::Enum:
	{
		const FEnumProperty* E = static_cast<const FEnumProperty*>(P);
		WriteEnumValue(Ar, E->GetEnum(), E->GetUnderlyingProperty()->GetSignedIntPropertyValue(Value));
		break;
	}
	case EKind::Name:
		Ar << *static_cast<FName*>(Value);
		break;
	case EKind::Str:
		Ar << *static_cast<FString*>(Value);
		break;
	case EKind::Text:
		Ar << *static_cast<FText*>(Value);
		break;
	case EKind::Struct:
	{
		const UScriptStruct* S = static_cast<const FStructProperty*>(P)->Struct;
		if (const FNativeEntry* Native = FindNative(S))
			Native->Serializer(Ar, Value);
		else
			SaveTagged(S, Ar, Value, S, Ar.IsNoDelta() ? nullptr : StructDefaults(S));
		break;
	}
	case EKind::Object:
	{
		UObject* Object = static_cast<const FObjectPropertyBase*>(P)->GetObjectPropertyValue(Value);
		Ar << Object;
		break;
	}
	case EKind::Soft:
	{
		const FSoftObjectPath& Path = static_cast<const FSoftObjectPtr*>(Value)->ToSoftObjectPath();
		FName Package = Path.PackageName;
		FName Asset = Path.AssetName;
		FString SubPath = Path.SubPathString;
		Ar << Package << Asset << SubPath;
		break;
	}
	case EKind::Interface:
	{
		UObject* Object = static_cast<const FScriptInterface*>(Value)->GetObject();
		Ar << Object;
		break;
	}
	case EKind::Array:
	{
		const FArrayProperty* A = static_cast<const FArrayProperty*>(P);
		FScriptArrayHelper Helper(A, Value);
		int32 Num = Helper.Num();
		Ar << Num;
		const FTaggedType& InnerKind = TaggedTypeOf(A->Inner);
		if (InnerKind.Kind == EKind::Numeric)
		{
			if (Num > 0)
				Ar.Serialize(Helper.GetRawPtr(0), int64(Num) * A->Inner->GetElementSize());
			break;
		}
		// Struct elements follow one tag that names their struct and holds the size of them all.
		int64 SizePos = -1;
		int64 Start = 0;
		if (InnerKind.Kind == EKind::Struct)
		{
			FName Name = P->GetFName();
			FName Type = InnerKind.Type;
			Ar << Name << Type;
			SizePos = WriteSizeAndIndex(Ar, 0);
			WriteStructTypeNames(Ar, InnerKind.TypeName);
			WriteNoGuid(Ar);
			Start = Ar.Tell();
		}
		for (int32 I = 0; I < Num; ++I)
			WriteValue(A->Inner, InnerKind, Ar, Helper.GetRawPtr(I));
		if (SizePos >= 0)
			PatchSize(Ar, SizePos, Start);
		break;
	}
	case EKind::Set:
	{
		const FSetProperty* S = static_cast<const FSetProperty*>(P);
		FScriptSetHelper Helper(S, Value);
		int32 Removed = 0;
		int32 Num = Helper.Num();
		Ar << Removed << Num;
		const FTaggedType& InnerKind = TaggedTypeOf(S->ElementProp);
		Helper.ForEachElement([&](const void* E) { WriteValue(S->ElementProp, InnerKind, Ar, const_cast<void*>(E)); });
		break;
	}
	case EKind::Map:
	{
		const FMapProperty* M = static_cast<const FMapProperty*>(P);
		FScriptMapHelper Helper(M, Value);
		int32 Removed = 0;
		int32 Num = Helper.Num();
		Ar << Removed << Num;
		const FTaggedType& KeyKind = TaggedTypeOf(M->KeyProp);
		const FTaggedType& ValueKind = TaggedTypeOf(M->ValueProp);
		Helper.ForEachPair(
		    [&](const void* Key, void* PairValue)
		    {
			    WriteValue(M->KeyProp, KeyKind, Ar, const_cast<void*>(Key));
			    WriteValue(M->ValueProp, ValueKind, Ar, PairValue);
		    });
		break;
	}
	case EKind::Unsupported:
		break;
	}
}

// Reads one value; never reads counts beyond Limit. Errors are left on the archive. False, with the value untouched
// and no error, when the data is of another shape than the property (an array of another struct).
bool ReadValue(const FProperty* P, const FTaggedType& K, FArchive& Ar, void* Value, int64 Limit)
{
	switch (K.Kind)
	{
	case EKind::Bool:
	{
		uint8 B = 0;
		Ar << B;
		*static_cast<bool*>(Value) = B != 0;
		break;
	}
	case EKind::Numeric:
		Ar.Serialize(Value, P->GetElementSize());
		break;
	case EKind::Byte:
		if (const UEnum* Enum = static_cast<const FByteProperty*>(P)->Enum)
		{
			int64 V = 0;
			if (ReadEnumValue(Ar, Enum, V))
				*static_cast<uint8*>(Value) = uint8(V);
		}
		else
			Ar.Serialize(Value, 1);
		break;
	case EKind::Enum:
	{
		const FEnumProperty* E = static_cast<const FEnumProperty*>(P);
		int64 V = 0;
		if (ReadEnumValue(Ar, E->GetEnum(), V))
			E->GetUnderlyingProperty()->SetIntPropertyValue(Value, V);
		break;
	}
	case EKind::Name:
		Ar << *static_cast<FName*>(Value);
		break;
	case EKind::Str:
		Ar << *static_cast<FString*>(Value);
		break;
	case EKind::Text:
		Ar << *static_cast<FText*>(Value);
		break;
	case EKind::Struct:
	{
		const UScriptStruct* S = static_cast<const FStructProperty*>(P)->Struct;
		if (const FNativeEntry* Native = FindNative(S))
		{
			Native->Serializer(Ar, Value);
			break;
		}
		// Members were written against the struct's default value, so the ones that could have been written
		// but are absent are the default.
		const void* Defaults = StructDefaults(S);
		for (FProperty* Member : S->GetAllProperties())
			if (!Member->HasAnyPropertyFlags(CPF_Deprecated) && ShouldSerialize(Member, Ar) &&
			    TaggedTypeOf(Member).bSerializable)
				Member->CopyCompleteValue_InContainer(Value, Defaults);
		LoadTagged(S, Ar, Value, Limit);
		break;
	}
	case EKind::Object:
	{
		UObject* Object = nullptr;
		Ar << Object;
		const FObjectPropertyBase* O = static_cast<const FObjectPropertyBase*>(P);
		// A reference of the wrong class is dropped rather than stored.
		if (!O->SetObjectPropertyValue(Value, Object))
			O->SetObjectPropertyValue(Value, nullptr);
		break;
	}
	case EKind::Soft:
	{
		FSoftObjectPath Path;
		Ar << Path.PackageName << Path.AssetName << Path.SubPathString;
		if (Ar.IsError())
			break;
		*static_cast<FSoftObjectPtr*>(Value) = Path.PackageName.IsNone() ? FSoftObjectPtr() : FSoftObjectPtr(Path);
		break;
	}
	case EKind::Interface:
	{
		UObject* Object = nullptr;
		Ar << Object;
		const FInterfaceProperty* I = static_cast<const FInterfaceProperty*>(P);
		if (!I->SetInterfaceObject(Value, Object))
			I->SetInterfaceObject(Value, nullptr);
		break;
	}
	case EKind::Array:
	{
		const FArrayProperty* A = static_cast<const FArrayProperty*>(P);
		FScriptArrayHelper Helper(A, Value);
		const FTaggedType& InnerKind = TaggedTypeOf(A->Inner);
		int32 Num = 0;
		if (!ReadCount(Ar, Limit, MinBytesOf(A->Inner, InnerKind), Num))
		{
			Helper.EmptyValues();
			break;
		}
		if (InnerKind.Kind == EKind::Struct)
		{
			FName Name;
			Ar << Name;
			FTagHeader Inner;
			if (!ReadTagHeader(Ar, Inner))
				break;
			const int64 Start = Ar.Tell();
			if (Inner.Size < 0 || Start > Limit || Inner.Size > Limit - Start)
			{
				Ar.SetError();
				break;
			}
			if (Inner.Type != InnerKind.Type || Inner.TypeName != InnerKind.TypeName)
				return false;
			Limit = Start + Inner.Size;
		}
		Helper.EmptyValues();
		if (InnerKind.Kind == EKind::Numeric)
		{
			Helper.Resize(Num);
			if (Num > 0)
				Ar.Serialize(Helper.GetRawPtr(0), int64(Num) * A->Inner->GetElementSize());
			break;
		}
		// One element at a time, so damaged data stops growing the array as soon as the bytes run out.
		for (int32 I = 0; I < Num && !Ar.IsError(); ++I)
			ReadValue(A->Inner, InnerKind, Ar, Helper.GetRawPtr(Helper.AddValue()), Limit);
		break;
	}
	case EKind::Set:
	{
		const FSetProperty* S = static_cast<const FSetProperty*>(P);
		FScriptSetHelper Helper(S, Value);
		const FTaggedType& InnerKind = TaggedTypeOf(S->ElementProp);
		const int64 MinBytes = MinBytesOf(S->ElementProp, InnerKind);
		FScratchValue Element(S->ElementProp);
		// Elements to remove describe a change against defaults; a whole value replaces them anyway.
		int32 Removed = 0;
		if (ReadCount(Ar, Limit, MinBytes, Removed))
			for (int32 I = 0; I < Removed && !Ar.IsError(); ++I)
			{
				ReadValue(S->ElementProp, InnerKind, Ar, Element.Get(), Limit);
				Element.Reset();
			}
		int32 Num = 0;
		const bool bCount = !Ar.IsError() && ReadCount(Ar, Limit, MinBytes, Num);
		Helper.EmptyElements();
		if (!bCount)
			break;
		for (int32 I = 0; I < Num && !Ar.IsError(); ++I)
		{
			ReadValue(S->ElementProp, InnerKind, Ar, Element.Get(), Limit);
			if (!Ar.IsError())
				Helper.AddElement(Element.Get());
			Element.Reset();
		}
		break;
	}
	case EKind::Map:
	{
		const FMapProperty* M = static_cast<const FMapProperty*>(P);
		FScriptMapHelper Helper(M, Value);
		const FTaggedType& KeyKind = TaggedTypeOf(M->KeyProp);
		const FTaggedType& ValueKind = TaggedTypeOf(M->ValueProp);
		FScratchValue Key(M->KeyProp);
		FScratchValue PairValue(M->ValueProp);
		int32 Removed = 0;
		if (ReadCount(Ar, Limit, MinBytesOf(M->KeyProp, KeyKind), Removed))
			for (int32 I = 0; I < Removed && !Ar.IsError(); ++I)
			{
				ReadValue(M->KeyProp, KeyKind, Ar, Key.Get(), Limit);
				Key.Reset();
			}
		int32 Num = 0;
		const bool bCount = !Ar.IsError() && ReadCount(Ar, Limit, MinBytesOf(P, K), Num);
		Helper.EmptyValues();
		if (!bCount)
			break;
		for (int32 I = 0; I < Num && !Ar.IsError(); ++I)
		{
			ReadValue(M->KeyProp, KeyKind, Ar, Key.Get(), Limit);
			ReadValue(M->ValueProp, ValueKind, Ar, PairValue.Get(), Limit);
			if (!Ar.IsError())
				Helper.AddPair(Key.Get(), PairValue.Get());
			Key.Reset();
			PairValue.Reset();
		}
		break;
	}
	case EKind::Unsupported:
		break;
	}
	return true;
}

void SaveTagged(const UStruct* Struct, FArchive& Ar, void* Data, const UStruct* DefaultsStruct, const void* Defaults)
{
	const UStruct* DeltaOwner = nullptr;
	bool bOwnerDelta = false;
	for (FProperty* P : Struct->GetAllProperties())
	{
		if (P->HasAnyPropertyFlags(CPF_Deprecated) || !ShouldSerialize(P, Ar))
			continue;
		const FTaggedType& K = TaggedTypeOf(P);
		if (!K.bSerializable)
			continue;
		// Members come grouped by owner, so the hierarchy walk is done once per owner.
		if (P->GetOwnerStruct() != DeltaOwner)
		{
			DeltaOwner = P->GetOwnerStruct();
			bOwnerDelta = Defaults && DefaultsStruct && DefaultsStruct->IsChildOf(DeltaOwner);
		}
		const bool bDelta = bOwnerDelta;
		for (int32 Index = 0; Index < P->ArrayDim; ++Index)
		{
			void* Value = P->ContainerPtrToValuePtr(Data, Index);
			if (bDelta && P->Identical(Value, P->ContainerPtrToValuePtr(Defaults, Index), Ar.GetPortFlags()))
				continue;
			FName Name = P->GetFName();
			FName Type = K.Type;
			Ar << Name << Type;
			const int64 SizePos = WriteSizeAndIndex(Ar, Index);
			switch (K.Kind)
			{
			case EKind::Struct:
				WriteStructTypeNames(Ar, K.TypeName);
				break;
			case EKind::Bool:
			{
				// The value travels in the tag.
				uint8 B = *static_cast<const bool*>(Value) ? 1 : 0;
				Ar << B;
				WriteNoGuid(Ar);
				continue;
			}
			case EKind::Byte:
			case EKind::Enum:
			case EKind::Array:
			case EKind::Set:
			{
				FName TypeName = K.TypeName;
				Ar << TypeName;
				break;
			}
			case EKind::Map:
			{
				FName KeyType = K.TypeName;
				FName ValueType = K.ValueTypeName;
				Ar << KeyType << ValueType;
				break;
			}
			default:
				break;
			}
			WriteNoGuid(Ar);
			const int64 Start = Ar.Tell();
			WriteValue(P, K, Ar, Value);
			if (!PatchSize(Ar, SizePos, Start))
				return;
		}
	}
	FName Terminator;
	Ar << Terminator;
}

void LoadTagged(const UStruct* Struct, FArchive& Ar, void* Data, int64 Limit)
{
	const TArray<FProperty*>& Properties = Struct->GetAllProperties();
	int32 Expected = 0;
	while (!Ar.IsError())
	{
		// Every list ends with the terminator; running out first is damage.
		if (Ar.Tell() >= Limit)
		{
			Ar.SetError();
			return;
		}
		FName Name;
		Ar << Name;
		if (Ar.IsError() || Name.IsNone())
			return;
		FTagHeader Tag;
		if (!ReadTagHeader(Ar, Tag))
			return;
		const int64 Start = Ar.Tell();
		if (Tag.Size < 0 || Start > Limit || Tag.Size > Limit - Start)
		{
			Ar.SetError();
			return;
		}
		const int64 End = Start + Tag.Size;

		// Properties usually come back in the order they were written.
		FProperty* P = nullptr;
		for (int32 Step = 0; Step < Properties.Num() && !P; ++Step)
		{
			const int32 Index = (Expected + Step) % Properties.Num();
			if (Properties[Index]->GetFName() == Name)
			{
				P = Properties[Index];
				Expected = Index + 1;
			}
		}
		if (P && Tag.ArrayIndex >= 0 && Tag.ArrayIndex < P->ArrayDim && ShouldSerialize(P, Ar))
		{
			const FTaggedType& K = TaggedTypeOf(P);
			if (K.Type == Tag.Type && K.TypeName == Tag.TypeName && K.ValueTypeName == Tag.ValueTypeName &&
			    K.bSerializable)
			{
				void* Value = P->ContainerPtrToValuePtr(Data, Tag.ArrayIndex);
				if (K.Kind == EKind::Bool)
					*static_cast<bool*>(Value) = Tag.BoolValue != 0;
				else
					ReadValue(P, K, Ar, Value, End);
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

namespace UE::Object
{
void SerializeTaggedProperties(const UStruct* Struct, FArchive& Ar, void* Data, const UStruct* DefaultsStruct,
                               const void* Defaults)
{
	if (!Struct || !Data || Ar.IsError())
		return;
	if (Ar.IsLoading())
	{
		const int64 Total = Ar.TotalSize();
		if (Ar.Tell() >= Total)
			return;
		LoadTagged(Struct, Ar, Data, Total);
	}
	else if (Ar.IsNoDelta())
		SaveTagged(Struct, Ar, Data, nullptr, nullptr);
	else
		SaveTagged(Struct, Ar, Data, DefaultsStruct, Defaults);
}

void SerializeObjectTaggedProperties(UObject* Object, FArchive& Ar)
{
	if (!Object || Ar.IsError())
		return;
	if (Ar.IsLoading() && Ar.Tell() >= Ar.TotalSize())
		return;
	const UObject* Archetype = Ar.IsSaving() && !Ar.IsNoDelta() ? Object->GetArchetype() : nullptr;
	if (Archetype == Object)
		Archetype = nullptr;
	SerializeTaggedProperties(Object->GetClass(), Ar, Object, Archetype ? Archetype->GetClass() : nullptr, Archetype);
	// An object on its own ends with whether a guid of its own follows (never, when written here).
	int32 HasGuid = 0;
	Ar << HasGuid;
	if (Ar.IsLoading() && !Ar.IsError() && HasGuid != 0)
	{
		FGuid ObjectGuid;
		Ar << ObjectGuid;
	}
}

void RegisterNativeStructSerializer(const UScriptStruct* Struct, FNativeStructSerializer Serializer, int32 MinBytes)
{
	if (!Struct || !Serializer)
		return;
	std::lock_guard Lock(GNativeMutex);
	if (FindNative(Struct))
		return;
	const int32 Index = GNativeCount.load(std::memory_order_relaxed);
	checkf(Index < MaxNativeStructs, "too many native struct serialisers");
	GNativeEntries[Index].Serializer = Serializer;
	GNativeEntries[Index].MinBytes = std::max(MinBytes, 1);
	GNativeEntries[Index].Struct.store(Struct, std::memory_order_relaxed);
	GNativeCount.store(Index + 1, std::memory_order_release);
}

FNativeStructSerializer FindNativeStructSerializer(const UScriptStruct* Struct)
{
	const FNativeEntry* Entry = FindNative(Struct);
	return Entry ? Entry->Serializer : nullptr;
}
} // namespace UE::Object

void UStruct::SerializeTaggedProperties(FArchive& Ar, void* Data, const UStruct* DefaultsStruct,
                                        const void* Defaults) const
{
	UE::Object::SerializeTaggedProperties(this, Ar, Data, DefaultsStruct, Defaults);
}

void UScriptStruct::SerializeItem(FArchive& Ar, void* Value, const void* Defaults) const
{
	if (FNativeStructSerializer Native = FindNativeStructSerializer(this))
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
