#include "ObjectInternals.h"
#include "Serialization/TaggedType.h"
#include "UObject/Enum.h"
#include "UObject/GarbageCollection.h"
#include "UObject/PropertyTypes.h"
#include "UObject/ScriptStruct.h"

#include <cmath>
#include <cstring>

using namespace UE::Object::PropertyText;

namespace UE::Object::PropertyText
{
void SkipWhitespace(const char*& Buffer)
{
	while (*Buffer == ' ' || *Buffer == '\t' || *Buffer == '\r' || *Buffer == '\n')
		++Buffer;
}

bool Consume(const char*& Buffer, char C)
{
	SkipWhitespace(Buffer);
	if (*Buffer != C)
		return false;
	++Buffer;
	return true;
}

void AppendQuoted(FString& Out, std::string_view S)
{
	Out += '"';
	for (char C : S)
		switch (C)
		{
		case '"':
			Out.Append("\\\"");
			break;
		case '\\':
			Out.Append("\\\\");
			break;
		case '\n':
			Out.Append("\\n");
			break;
		case '\r':
			Out.Append("\\r");
			break;
		case '\t':
			Out.Append("\\t");
			break;
		default:
			Out += C;
		}
	Out += '"';
}

bool ReadToken(const char*& Buffer, FString& Out)
{
	SkipWhitespace(Buffer);
	Out.Empty();
	if (*Buffer == '"')
	{
		++Buffer;
		while (*Buffer && *Buffer != '"')
		{
			if (*Buffer == '\\' && Buffer[1])
			{
				++Buffer;
				switch (*Buffer)
				{
				case 'n':
					Out += '\n';
					break;
				case 'r':
					Out += '\r';
					break;
				case 't':
					Out += '\t';
					break;
				default:
					Out += *Buffer;
				}
			}
			else
				Out += *Buffer;
			++Buffer;
		}
		if (*Buffer != '"')
			return false;
		++Buffer;
		return true;
	}
	const char* Start = Buffer;
	while (*Buffer && *Buffer != ',' && *Buffer != ')' && *Buffer != '=')
		++Buffer;
	const char* End = Buffer;
	while (End > Start && (End[-1] == ' ' || End[-1] == '\t'))
		--End;
	Out = FString(Start, int32(End - Start));
	return true;
}

bool SkipValue(const char*& Buffer)
{
	SkipWhitespace(Buffer);
	int32 Depth = 0;
	bool bQuoted = false;
	while (*Buffer)
	{
		const char C = *Buffer;
		if (bQuoted)
		{
			if (C == '\\' && Buffer[1])
				++Buffer;
			else if (C == '"')
				bQuoted = false;
		}
		else if (C == '"')
			bQuoted = true;
		else if (C == '(')
			++Depth;
		else if (C == ')')
		{
			if (Depth == 0)
				return true;
			--Depth;
		}
		else if (C == ',' && Depth == 0)
			return true;
		++Buffer;
	}
	return Depth == 0 && !bQuoted;
}

void AppendDouble(FString& Out, double Value)
{
	char Buf[64];
	const auto R = std::to_chars(Buf, Buf + sizeof(Buf), Value);
	std::string_view Text(Buf, R.ptr - Buf);
	Out.Append(Text);
	if (std::isfinite(Value) && Text.find_first_of(".e") == std::string_view::npos)
		Out.Append(".0");
}
} // namespace UE::Object::PropertyText

FProperty::FProperty(const FPropertyParams& Params, int32 InElementSize, int32 InAlignment, FCppTypeId InCppType)
    : ArrayDim(Params.ArrayDim), Name(Params.Name), Offset(Params.Offset), ElementSize(InElementSize),
      Alignment(InAlignment), CppType(InCppType), Owner(Params.Owner), PropertyFlags(uint64(Params.Flags))
{
}

FProperty::~FProperty()
{
	delete TaggedType.load(std::memory_order_acquire);
}

UStruct* FProperty::GetOwnerOutermost() const
{
	const FProperty* P = this;
	while (P->Owner.Property)
		P = P->Owner.Property;
	return P->Owner.Struct;
}

UClass* FProperty::GetOwnerClass() const
{
	return Cast<UClass>(GetOwnerOutermost());
}

void FProperty::InitializeValue_InContainer(void* Container) const
{
	for (int32 I = 0; I < ArrayDim; ++I)
		InitializeValue(ContainerPtrToValuePtr(Container, I));
}

void FProperty::DestroyValue_InContainer(void* Container) const
{
	for (int32 I = 0; I < ArrayDim; ++I)
		DestroyValue(ContainerPtrToValuePtr(Container, I));
}

void FProperty::CopyCompleteValueRaw(void* Dest, const void* Src) const
{
	checkf(HasAnyPropertyFlags(CPF_IsPlainOldData), "raw copy of a value that is not plain old data");
	std::memcpy(Dest, Src, size_t(GetSize()));
}

bool FProperty::SameType(const FProperty* Other) const
{
	return Other && Other->GetID() == GetID() && Other->GetCppType() == GetCppType();
}

namespace UE::Object::Private
{
void AdoptInner(FProperty* Container, FProperty* Inner)
{
	Inner->SetOwner(FFieldOwner{nullptr, Container});
}
} // namespace UE::Object::Private

// Bool

void FBoolProperty::ExportTextItem(FString& Out, const void* Value) const
{
	Out += GetPropertyValue(Value) ? "True" : "False";
}

bool FBoolProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	FString Token;
	if (!ReadToken(Buffer, Token))
		return false;
	if (Token == "True" || Token == "Yes" || Token == "On" || Token == "1")
		SetPropertyValue(Value, true);
	else if (Token == "False" || Token == "No" || Token == "Off" || Token == "0")
		SetPropertyValue(Value, false);
	else
		return false;
	return true;
}

// Enums

namespace
{
bool ImportEnumValue(const UEnum* Enum, const char*& Buffer, int64& OutValue)
{
	SkipWhitespace(Buffer);
	if ((*Buffer >= '0' && *Buffer <= '9') || *Buffer == '-')
	{
		char* End = nullptr;
		OutValue = std::strtoll(Buffer, &End, 10);
		Buffer = End;
		return true;
	}
	FString Token;
	if (!ReadToken(Buffer, Token) || !Enum)
		return false;
	const int32 Index = Enum->GetIndexByName(FName(Token));
	if (Index == INDEX_NONE)
		return false;
	OutValue = Enum->GetValueByIndex(Index);
	return true;
}

void ExportEnumValue(const UEnum* Enum, int64 Value, FString& Out)
{
	const FName Name = Enum ? Enum->GetNameByValue(Value) : FName();
	if (!Name.IsNone())
		Out += Name.ToString();
	else
		Out += FString::Printf("%lld", static_cast<long long>(Value));
}
} // namespace

void FByteProperty::ExportTextItem(FString& Out, const void* Value) const
{
	if (Enum)
		ExportEnumValue(Enum, Get(Value), Out);
	else
		TNumericProperty<uint8>::ExportTextItem(Out, Value);
}

bool FByteProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	if (!Enum)
		return TNumericProperty<uint8>::ImportTextItem(Buffer, Value);
	int64 V = 0;
	if (!ImportEnumValue(Enum, Buffer, V))
		return false;
	Get(Value) = uint8(V);
	return true;
}

bool FByteProperty::SameType(const FProperty* Other) const
{
	const FByteProperty* B = CastField<FByteProperty>(Other);
	return B && B->Enum == Enum;
}

FEnumProperty::FEnumProperty(const FPropertyParams& Params, FCppTypeId Type, UEnum* InEnum,
                             FNumericProperty* InUnderlying)
    : FProperty(Params, InUnderlying->GetElementSize(), InUnderlying->GetMinAlignment(), Type), Enum(InEnum),
      Underlying(InUnderlying)
{
	Underlying->SetOwner(FFieldOwner{nullptr, this});
	SetPropertyFlags(CPF_IsPlainOldData);
}

FEnumProperty::~FEnumProperty()
{
	delete Underlying;
}

FString FEnumProperty::GetCPPType() const
{
	return Enum ? Enum->GetName() : FString("enum");
}

void FEnumProperty::ExportTextItem(FString& Out, const void* Value) const
{
	ExportEnumValue(Enum, Underlying->GetSignedIntPropertyValue(Value), Out);
}

bool FEnumProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	int64 V = 0;
	if (!ImportEnumValue(Enum, Buffer, V))
		return false;
	Underlying->SetIntPropertyValue(Value, V);
	return true;
}

bool FEnumProperty::SameType(const FProperty* Other) const
{
	const FEnumProperty* E = CastField<FEnumProperty>(Other);
	return E && E->Enum == Enum;
}

// Names, strings, text

void FNameProperty::ExportTextItem(FString& Out, const void* Value) const
{
	AppendQuoted(Out, Get(Value).ToString().View());
}

bool FNameProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	FString Token;
	if (!ReadToken(Buffer, Token))
		return false;
	Get(Value) = (Token == "None" || Token.IsEmpty()) ? FName() : FName(Token);
	return true;
}

bool FStrProperty::Identical(const void* A, const void* B, uint32 PortFlags) const
{
	return Get(A).Equals(Get(B), ESearchCase::CaseSensitive);
}

void FStrProperty::ExportTextItem(FString& Out, const void* Value) const
{
	AppendQuoted(Out, Get(Value).View());
}

bool FStrProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	return ReadToken(Buffer, Get(Value));
}

bool FTextProperty::Identical(const void* A, const void* B, uint32 PortFlags) const
{
	const FText& X = Get(A);
	const FText& Y = Get(B);
	return X.IdenticalTo(Y) || (X.ToString().Equals(Y.ToString(), ESearchCase::CaseSensitive) &&
	                            X.IsCultureInvariant() == Y.IsCultureInvariant() &&
	                            X.GetNamespace().Equals(Y.GetNamespace(), ESearchCase::CaseSensitive) &&
	                            X.GetKey().Equals(Y.GetKey(), ESearchCase::CaseSensitive));
}

void FTextProperty::ExportTextItem(FString& Out, const void* Value) const
{
	const FText& Text = Get(Value);
	if (Text.IsLocalizable())
	{
		Out += "NSLOCTEXT(";
		AppendQuoted(Out, Text.GetNamespace().View());
		Out += ", ";
		AppendQuoted(Out, Text.GetKey().View());
		Out += ", ";
		AppendQuoted(Out, Text.ToString().View());
		Out += ")";
	}
	else if (Text.IsCultureInvariant())
	{
		Out += "INVTEXT(";
		AppendQuoted(Out, Text.ToString().View());
		Out += ")";
	}
	else
		AppendQuoted(Out, Text.ToString().View());
}

bool FTextProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	SkipWhitespace(Buffer);
	auto StartsWith = [&](const char* Prefix) { return std::strncmp(Buffer, Prefix, std::strlen(Prefix)) == 0; };
	if (StartsWith("NSLOCTEXT("))
	{
		Buffer += 10;
		FString Namespace, Key, Source;
		if (!ReadToken(Buffer, Namespace) || !Consume(Buffer, ',') || !ReadToken(Buffer, Key) ||
		    !Consume(Buffer, ',') || !ReadToken(Buffer, Source) || !Consume(Buffer, ')'))
			return false;
		Get(Value) = FText::AsLocalizable(Namespace, Key, Source);
		return true;
	}
	if (StartsWith("INVTEXT("))
	{
		Buffer += 8;
		FString Source;
		if (!ReadToken(Buffer, Source) || !Consume(Buffer, ')'))
			return false;
		Get(Value) = FText::AsCultureInvariant(Source);
		return true;
	}
	FString Source;
	if (!ReadToken(Buffer, Source))
		return false;
	Get(Value) = FText::FromString(Source);
	return true;
}

// Structs

FStructProperty::FStructProperty(const FPropertyParams& Params, FCppTypeId Type, UScriptStruct* InStruct)
    : FProperty(Params, InStruct->GetCppStructOps().Size, InStruct->GetCppStructOps().Alignment, Type), Struct(InStruct)
{
	bContainsObjectReference = !Struct->GetReferenceProperties().IsEmpty();
	if (Struct->GetCppStructOps().bIsPlainOldData)
		SetPropertyFlags(CPF_IsPlainOldData);
	for (FProperty* Member : Struct->GetAllProperties())
		if (Member->HasAnyPropertyFlags(CPF_InstancedReference | CPF_ContainsInstancedReference))
			SetPropertyFlags(CPF_ContainsInstancedReference);
}

void FStructProperty::InitializeValue(void* Dest) const
{
	Struct->InitializeStruct(Dest);
}

void FStructProperty::DestroyValue(void* Dest) const
{
	Struct->DestroyStruct(Dest);
}

void FStructProperty::CopySingleValue(void* Dest, const void* Src) const
{
	Struct->CopyScriptStruct(Dest, Src);
}

bool FStructProperty::Identical(const void* A, const void* B, uint32 PortFlags) const
{
	return Struct->CompareScriptStruct(A, B, PortFlags);
}

FString FStructProperty::GetCPPType() const
{
	return FString("F") + Struct->GetName();
}

void FStructProperty::ExportTextItem(FString& Out, const void* Value) const
{
	Struct->ExportText(Out, Value);
}

bool FStructProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	return Struct->ImportText(Buffer, Value);
}

void FStructProperty::AddReferencedObjects(FReferenceCollector& Collector, void* Value) const
{
	for (FProperty* Member : Struct->GetReferenceProperties())
		for (int32 I = 0; I < Member->ArrayDim; ++I)
			Member->AddReferencedObjects(Collector, Member->ContainerPtrToValuePtr(Value, I));
}

bool FStructProperty::SameType(const FProperty* Other) const
{
	const FStructProperty* S = CastField<FStructProperty>(Other);
	return S && S->Struct == Struct;
}

void UScriptStruct::ExportText(FString& Out, const void* Value) const
{
	if (Ops.ExportText)
	{
		Ops.ExportText(Out, Value);
		return;
	}
	Out += '(';
	bool bFirst = true;
	for (FProperty* Member : AllProperties)
		for (int32 I = 0; I < Member->ArrayDim; ++I)
		{
			if (!bFirst)
				Out += ',';
			bFirst = false;
			Out += Member->GetName();
			if (Member->ArrayDim > 1)
				Out += FString::Printf("[%d]", I);
			Out += '=';
			Member->ExportTextItem(Out, Member->ContainerPtrToValuePtr(Value, I));
		}
	Out += ')';
}

bool UScriptStruct::ImportText(const char*& Buffer, void* Value) const
{
	if (Ops.ImportText)
		return Ops.ImportText(Buffer, Value);
	if (!Consume(Buffer, '('))
		return false;
	if (Consume(Buffer, ')'))
		return true;
	for (;;)
	{
		FString MemberName;
		if (!ReadToken(Buffer, MemberName) || !Consume(Buffer, '='))
			return false;
		int32 Index = 0;
		int32 Bracket = MemberName.Find("[");
		if (Bracket != INDEX_NONE)
		{
			Index = FCString::Atoi(*MemberName.RightChop(Bracket + 1));
			MemberName = MemberName.Left(Bracket);
		}
		FProperty* Member = FindPropertyByName(FName(MemberName));
		if (Member && Index >= 0 && Index < Member->ArrayDim)
		{
			if (!Member->ImportTextItem(Buffer, Member->ContainerPtrToValuePtr(Value, Index)))
				return false;
		}
		else if (!SkipValue(Buffer)) // unknown members are skipped, so old text still loads
			return false;
		if (Consume(Buffer, ')'))
			return true;
		if (!Consume(Buffer, ','))
			return false;
	}
}

// Object references

bool FObjectPropertyBase::CanHoldClass(const UClass* Class) const
{
	return Class && PropertyClass && Class->IsChildOf(PropertyClass);
}

bool FObjectPropertyBase::AcceptImportedObject(UObject* Object) const
{
	return !Object || Object->IsA(PropertyClass);
}

void FObjectPropertyBase::ExportTextItem(FString& Out, const void* Value) const
{
	UObject* Object = GetObjectPropertyValue(Value);
	Out += Object ? Object->GetPathName() : FString("None");
}

bool FObjectPropertyBase::ImportTextItem(const char*& Buffer, void* Value) const
{
	FString Path;
	if (!ReadToken(Buffer, Path))
		return false;
	if (Path.IsEmpty() || Path == "None")
	{
		SetObjectPropertyValue(Value, nullptr);
		return true;
	}
	UObject* Object = StaticLoadObject(UObject::StaticClass(), nullptr, Path);
	if (!Object || !AcceptImportedObject(Object))
		return false;
	return SetObjectPropertyValue(Value, Object);
}

bool FObjectPropertyBase::SameType(const FProperty* Other) const
{
	const FObjectPropertyBase* O = CastField<FObjectPropertyBase>(Other);
	return O && O->GetID() == GetID() && O->PropertyClass == PropertyClass;
}

FObjectProperty::FObjectProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InClass)
    : TPropertyWithCppOps(Params, Type, InClass)
{
	bContainsObjectReference = true;
	ClearPropertyFlags(CPF_IsPlainOldData);
}

bool FObjectProperty::SetObjectPropertyValue(void* Value, UObject* Object) const
{
	if (Object && !Object->IsA(PropertyClass))
		return false;
	Get(Value) = Object;
	return true;
}

FString FObjectProperty::GetCPPType() const
{
	return FString("U") + (PropertyClass ? PropertyClass->GetName() : FString("Object")) + "*";
}

void FObjectProperty::AddReferencedObjects(FReferenceCollector& Collector, void* Value) const
{
	UObject*& Ref = Get(Value);
	if (Ref)
		Collector.HandleObjectReference(Ref, true);
}

FClassProperty::FClassProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InMetaClass)
    : FObjectProperty(Params, Type, UClass::StaticClass()), MetaClass(InMetaClass)
{
}

bool FClassProperty::SetObjectPropertyValue(void* Value, UObject* Object) const
{
	if (Object && !AcceptImportedObject(Object))
		return false;
	Get(Value) = Object;
	return true;
}

bool FClassProperty::AcceptImportedObject(UObject* Object) const
{
	UClass* Class = Cast<UClass>(Object);
	return !Object || (Class && (!MetaClass || Class->IsChildOf(MetaClass)));
}

FString FClassProperty::GetCPPType() const
{
	return FString("TSubclassOf<U") + (MetaClass ? MetaClass->GetName() : FString("Object")) + ">";
}

bool FWeakObjectProperty::SetObjectPropertyValue(void* Value, UObject* Object) const
{
	if (Object && !Object->IsA(PropertyClass))
		return false;
	Get(Value) = Object;
	return true;
}

FString FWeakObjectProperty::GetCPPType() const
{
	return FString("TWeakObjectPtr<U") + PropertyClass->GetName() + ">";
}

bool FSoftObjectProperty::SetObjectPropertyValue(void* Value, UObject* Object) const
{
	if (Object && !Object->IsA(PropertyClass))
		return false;
	Get(Value) = FSoftObjectPtr(Object);
	return true;
}

FString FSoftObjectProperty::GetCPPType() const
{
	return FString("TSoftObjectPtr<U") + PropertyClass->GetName() + ">";
}

void FSoftObjectProperty::ExportTextItem(FString& Out, const void* Value) const
{
	const FSoftObjectPtr& Ptr = Get(Value);
	Out += Ptr.IsNull() ? FString("None") : Ptr.ToString();
}

bool FSoftObjectProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	FString Path;
	if (!ReadToken(Buffer, Path))
		return false;
	Get(Value) = (Path.IsEmpty() || Path == "None") ? FSoftObjectPtr() : FSoftObjectPtr(FSoftObjectPath(Path));
	return true;
}

FSoftClassProperty::FSoftClassProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InMetaClass)
    : FSoftObjectProperty(Params, Type, UClass::StaticClass()), MetaClass(InMetaClass)
{
}

bool FSoftClassProperty::SetObjectPropertyValue(void* Value, UObject* Object) const
{
	UClass* Class = Cast<UClass>(Object);
	if (Object && (!Class || (MetaClass && !Class->IsChildOf(MetaClass))))
		return false;
	Get(Value) = FSoftObjectPtr(Object);
	return true;
}

FString FSoftClassProperty::GetCPPType() const
{
	return FString("TSoftClassPtr<U") + MetaClass->GetName() + ">";
}

FInterfaceProperty::FInterfaceProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InInterfaceClass)
    : TPropertyWithCppOps(Params, Type), InterfaceClass(InInterfaceClass)
{
	bContainsObjectReference = true;
	ClearPropertyFlags(CPF_IsPlainOldData);
}

bool FInterfaceProperty::SetInterfaceObject(void* Value, UObject* Object) const
{
	FScriptInterface& Ref = Get(Value);
	if (!Object)
	{
		Ref = FScriptInterface();
		return true;
	}
	if (!Object->GetClass()->ImplementsInterface(InterfaceClass))
		return false;
	Ref = FScriptInterface(Object, Object->GetInterfaceAddress(InterfaceClass));
	return true;
}

FString FInterfaceProperty::GetCPPType() const
{
	return FString("TScriptInterface<I") + InterfaceClass->GetName() + ">";
}

void FInterfaceProperty::ExportTextItem(FString& Out, const void* Value) const
{
	UObject* Object = Get(Value).GetObject();
	Out += Object ? Object->GetPathName() : FString("None");
}

bool FInterfaceProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	FString Path;
	if (!ReadToken(Buffer, Path))
		return false;
	if (Path.IsEmpty() || Path == "None")
		return SetInterfaceObject(Value, nullptr);
	UObject* Object = StaticLoadObject(UObject::StaticClass(), nullptr, Path);
	return Object && SetInterfaceObject(Value, Object);
}

void FInterfaceProperty::AddReferencedObjects(FReferenceCollector& Collector, void* Value) const
{
	FScriptInterface& Ref = Get(Value);
	if (Ref.GetObject())
	{
		Collector.HandleObjectReference(Ref.GetObjectRef(), true);
		if (!Ref.GetObject())
			Ref.SetInterface(nullptr);
	}
}

// Delegates

FDelegatePropertyBase::FDelegatePropertyBase(const FPropertyParams& Params, FCppTypeId Type,
                                             const FOpaqueValueOps& InOps, UFunction* InSignature)
    : FProperty(Params, InOps.Size, InOps.Alignment, Type), SignatureFunction(InSignature), Ops(InOps)
{
	bContainsObjectReference = Ops.AddReferencedObjects != nullptr;
}

bool FDelegatePropertyBase::ImportTextItem(const char*& Buffer, void* Value) const
{
	return SkipValue(Buffer);
}

void FDelegatePropertyBase::AddReferencedObjects(FReferenceCollector& Collector, void* Value) const
{
	if (Ops.AddReferencedObjects)
		Ops.AddReferencedObjects(Collector, Value);
}

// Arrays

FArrayProperty::FArrayProperty(const FPropertyParams& Params, FCppTypeId Type, int32 Size, int32 Align,
                               FProperty* InInner, const FScriptArrayOps& InOps)
    : FProperty(Params, Size, Align, Type), Inner(InInner), Ops(InOps)
{
	bContainsObjectReference = Inner->ContainsObjectReference();
	if (Inner->HasAnyPropertyFlags(CPF_InstancedReference | CPF_ContainsInstancedReference))
		SetPropertyFlags(CPF_ContainsInstancedReference);
}

FArrayProperty::~FArrayProperty()
{
	delete Inner;
}

void FArrayProperty::CopySingleValue(void* Dest, const void* Src) const
{
	if (Dest == Src)
		return;
	FScriptArrayHelper From(this, Src);
	FScriptArrayHelper To(this, Dest);
	const int32 Num = From.Num();
	To.Resize(Num);
	for (int32 I = 0; I < Num; ++I)
		Inner->CopySingleValue(To.GetRawPtr(I), From.GetRawPtr(I));
}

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

bool FArrayProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	FScriptArrayHelper Helper(this, Value);
	if (!Consume(Buffer, '('))
		return false;
	Helper.EmptyValues();
	if (Consume(Buffer, ')'))
		return true;
	for (;;)
	{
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
	bContainsObjectReference = KeyProp->ContainsObjectReference() || ValueProp->ContainsObjectReference();
	if (ValueProp->HasAnyPropertyFlags(CPF_InstancedReference | CPF_ContainsInstancedReference))
		SetPropertyFlags(CPF_ContainsInstancedReference);
}

FMapProperty::~FMapProperty()
{
	delete KeyProp;
	delete ValueProp;
}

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
		    const void* Other = bSame ? Y.FindValue(Key) : nullptr;
		    bSame = Other && ValueProp->Identical(Value, Other, PortFlags);
	    });
	return bSame;
}

FString FMapProperty::GetCPPType() const
{
	return FString("TMap<") + KeyProp->GetCPPType() + ", " + ValueProp->GetCPPType() + ">";
}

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
	KeyStorage.SetNum(KeyProp->GetElementSize() + 16);
	ValueStorage.SetNum(ValueProp->GetElementSize() + 16);
	void* Key = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(KeyStorage.GetData()) + 15) & ~uintptr_t(15));
	void* PairValue =
	    reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(ValueStorage.GetData()) + 15) & ~uintptr_t(15));
	bool bOk = true;
	while (bOk)
	{
		KeyProp->InitializeValue(Key);
		ValueProp->InitializeValue(PairValue);
		bOk = Consume(Buffer, '(') && KeyProp->ImportTextItem(Buffer, Key) && Consume(Buffer, ',') &&
		      ValueProp->ImportTextItem(Buffer, PairValue) && Consume(Buffer, ')');
		if (bOk)
			Helper.AddPair(Key, PairValue);
		KeyProp->DestroyValue(Key);
		ValueProp->DestroyValue(PairValue);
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
	const bool bKeys = KeyProp->ContainsObjectReference();
	const bool bValues = ValueProp->ContainsObjectReference();
	Helper.ForEachPair(
	    [&](const void* Key, void* PairValue)
	    {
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
	bContainsObjectReference = ElementProp->ContainsObjectReference();
}

FSetProperty::~FSetProperty()
{
	delete ElementProp;
}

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
	FKeyCollector KeyCollector(Collector);
	Helper.ForEachElement([&](const void* E)
	                      { ElementProp->AddReferencedObjects(KeyCollector, const_cast<void*>(E)); });
}

bool FSetProperty::SameType(const FProperty* Other) const
{
	const FSetProperty* S = CastField<FSetProperty>(Other);
	return S && ElementProp->SameType(S->ElementProp);
}
