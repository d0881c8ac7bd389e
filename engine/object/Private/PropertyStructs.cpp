// Struct properties and the text form of script structs, and their tagged values.
#include "ObjectInternals.h"
#include "Serialization/TaggedStream.h"
#include "UObject/Enum.h"
#include "UObject/GarbageCollection.h"
#include "UObject/PropertyTypes.h"
#include "UObject/ScriptStruct.h"

#include <cmath>
#include <cstring>

using namespace UE::Object::PropertyText;
using namespace UE::Object::Private;

// Structs

FStructProperty::FStructProperty(const FPropertyParams& Params, FCppTypeId Type, UScriptStruct* InStruct)
    : FProperty(Params, InStruct->GetCppStructOps().Size, InStruct->GetCppStructOps().Alignment, Type), Struct(InStruct)
{
	Kind = EPropertyKind::Struct;
	// The flags are worked out once, from the struct as it is now. Its reference list, members and
	// C++ operations must therefore be complete before this property is built.
	bContainsObjectReference = !Struct->GetReferenceProperties().IsEmpty();
	if (Struct->GetCppStructOps().bIsPlainOldData)
		SetPropertyFlags(CPF_IsPlainOldData);
	// One matching member is enough. The flag set here is also among those tested, so it passes
	// outwards through nested structs: an inner struct property that carries it marks the outer
	// one too.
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
	// Only members known to hold references are visited. A nested struct property among them runs
	// this same method on its own members.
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
	// A struct with its own text function takes over the whole form, parentheses included, and its
	// members aren't listed.
	if (Ops.ExportText)
	{
		Ops.ExportText(Out, Value);
		return;
	}
	Out += '(';
	// The flag is shared by both loops, so commas separate array elements as well as members. An X
	// of 1 and a two-element Y of 2 and 3 give (X=1,Y[0]=2,Y[1]=3).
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

// Members may come in any order, and those the text leaves out keep their values. On failure,
// members already read stay changed.
bool UScriptStruct::ImportText(const char*& Buffer, void* Value) const
{
	if (Ops.ImportText)
		return Ops.ImportText(Buffer, Value);
	if (!Consume(Buffer, '('))
		return false;
	// Empty parentheses are valid and change nothing. They are handled here because the loop
	// demands at least one member.
	if (Consume(Buffer, ')'))
		return true;
	for (;;)
	{
		FString MemberName;
		if (!ReadToken(Buffer, MemberName) || !Consume(Buffer, '='))
			return false;
		// A name without brackets means element 0, which suits single members, since ExportText
		// gives them no index.
		int32 Index = 0;
		int32 Bracket = MemberName.Find("[");
		if (Bracket != INDEX_NONE)
		{
			// For "Y[1]" the bracket is at 1, so the rest is "1]". Atoi stops at the closing
			// bracket and gives 1, and the name is cut to "Y".
			Index = FCString::Atoi(*MemberName.RightChop(Bracket + 1));
			MemberName = MemberName.Left(Bracket);
		}
		FProperty* Member = FindPropertyByName(FName(MemberName));
		// An index outside the array is treated like an unknown member, so text from a longer
		// array still loads without writing past the end.
		if (Member && Index >= 0 && Index < Member->ArrayDim)
		{
			if (!Member->ImportTextItem(Buffer, Member->ContainerPtrToValuePtr(Value, Index)))
				return false;
		}
		else if (!SkipValue(Buffer)) // unknown members are skipped, so old text still loads
			return false;
		// Each value must be followed by a closing parenthesis, which ends the struct, or by a
		// comma, which starts another member. Anything else is an error.
		if (Consume(Buffer, ')'))
			return true;
		if (!Consume(Buffer, ','))
			return false;
	}
}

// Tagged values: the struct's native form or its members as a nested stream.

void FStructProperty::GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const
{
	TypeName = Struct->GetFName();
}

// The native form declares its own minimum. The nested member stream uses the fixed one.
int64 FStructProperty::GetTaggedMinBytes() const
{
	const FStructOps& Ops = Struct->GetCppStructOps();
	return Ops.SerializeNative ? Ops.NativeMinBytes : 4;
}

void FStructProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	WriteTaggedStruct(Struct, Ar, Value);
}

bool FStructProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	// Limit is passed on here, unlike in the single-value readers, because a struct can hold a
	// whole nested stream.
	ReadTaggedStruct(Struct, Ar, Value, Limit);
	return true;
}
