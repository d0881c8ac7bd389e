// Reflection of the core value types, and their native archive operators for tagged streams.
#include "UObject/CoreStructs.h"

#include "Core/DateTime.h"
#include "Core/GameplayTagContainer.h"
#include "Core/Timespan.h"
#include "Math/Color.h"
#include "Math/Quat.h"
#include "Math/Rotator.h"
#include "Math/Transform.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "Serialization/TaggedProperties.h"
#include "UObject/ClassBuilder.h"
#include "UObject/PropertyTypes.h"

#include <cstddef>

using namespace UE::Object::PropertyText;

// Text and comparison for the types whose members are private. Only this file builds their struct operations.
static bool operator==(const FTransform& A, const FTransform& B)
{
	return A.GetRotation() == B.GetRotation() && A.GetTranslation() == B.GetTranslation() &&
	       A.GetScale3D() == B.GetScale3D();
}

// Order counts: containers holding the same tags in a different order are unequal.
static bool operator==(const FGameplayTagContainer& A, const FGameplayTagContainer& B)
{
	if (A.Num() != B.Num())
		return false;
	for (int32 I = 0; I < A.Num(); ++I)
		if (!(A.GetByIndex(I) == B.GetByIndex(I)))
			return false;
	return true;
}

namespace
{
// The text of one parenthesised or plain value, Buffer moved past it.
bool TakeValue(const char*& Buffer, FString& Out)
{
	// Leading blanks are skipped before the start is noted, so Out begins at the value itself. Out
	// is left alone when no value can be skipped.
	SkipWhitespace(Buffer);
	const char* Start = Buffer;
	if (!SkipValue(Buffer))
		return false;
	Out = FString(Start, int32(Buffer - Start));
	return true;
}
} // namespace

static void ExportStructText(const FTransform& Value, FString& Out)
{
	// The member names written here are the ones the import below looks for, so both must change
	// together. The nested values use the text form of their own structs.
	Out += "(Rotation=";
	StaticStruct<FQuat>()->ExportText(Out, &Value.GetRotation());
	Out += ",Translation=";
	StaticStruct<FVector>()->ExportText(Out, &Value.GetTranslation());
	Out += ",Scale3D=";
	StaticStruct<FVector>()->ExportText(Out, &Value.GetScale3D());
	Out += ")";
}

// Members may come in any order and may be missing: "(Translation=(X=1,Y=2,Z=3))" changes the
// translation and leaves rotation and scale. Each member is stored as soon as it is read, so a
// later syntax error returns false with the earlier ones already changed.
static bool ImportStructText(FTransform& Value, const char*& Buffer)
{
	if (!Consume(Buffer, '('))
		return false;
	if (Consume(Buffer, ')'))
		return true;
	for (;;)
	{
		FString Member;
		if (!ReadToken(Buffer, Member) || !Consume(Buffer, '='))
			return false;
		if (Member == "Rotation")
		{
			// Starts from the current rotation, so a component the nested import does not write
			// keeps its value.
			FQuat Q = Value.GetRotation();
			if (!StaticStruct<FQuat>()->ImportText(Buffer, &Q))
				return false;
			Value.SetRotation(Q);
		}
		else if (Member == "Translation" || Member == "Scale3D")
		{
			// Translation and scale share this branch because both are vectors; the name picks
			// which one is read here and which is set below.
			FVector V = Member == "Translation" ? Value.GetTranslation() : Value.GetScale3D();
			if (!StaticStruct<FVector>()->ImportText(Buffer, &V))
				return false;
			Member == "Translation" ? Value.SetTranslation(V) : Value.SetScale3D(V);
		}
		else if (!SkipValue(Buffer))
			return false;
		if (Consume(Buffer, ')'))
			return true;
		if (!Consume(Buffer, ','))
			return false;
	}
}

static void ExportStructText(const FGameplayTag& Value, FString& Out)
{
	Out += Value.ToExportText();
}

static bool ImportStructText(FGameplayTag& Value, const char*& Buffer)
{
	// The extent of the value is found first, then handed whole to the tag's own parser, so Buffer
	// moves past it even if that parser rejects the text.
	FString Text;
	return TakeValue(Buffer, Text) && Value.ImportText(Text);
}

// (GameplayTags=((TagName="A.B"),(TagName="C")))
static void ExportStructText(const FGameplayTagContainer& Value, FString& Out)
{
	Out += "(GameplayTags=(";
	for (int32 I = 0; I < Value.Num(); ++I)
	{
		if (I)
			Out += ',';
		Out += Value.GetByIndex(I).ToExportText();
	}
	Out += "))";
}

// Replaces the contents rather than merging. The reset comes first, so text that fails part way
// leaves the tags read up to that point. Both "()" and "(GameplayTags=())" give an empty
// container. Unlike the transform, any other member name is an error.
static bool ImportStructText(FGameplayTagContainer& Value, const char*& Buffer)
{
	Value.Reset();
	if (!Consume(Buffer, '('))
		return false;
	if (Consume(Buffer, ')'))
		return true;
	FString Member;
	if (!ReadToken(Buffer, Member) || Member != "GameplayTags" || !Consume(Buffer, '=') || !Consume(Buffer, '('))
		return false;
	// The inner list may close at once. Otherwise each round takes one tag and then needs a
	// closing bracket or a comma: for two tags the loop sees a value, a comma, a value and the
	// bracket that ends it.
	if (!Consume(Buffer, ')'))
		for (;;)
		{
			FString Text;
			FGameplayTag Tag;
			if (!TakeValue(Buffer, Text) || !Tag.ImportText(Text))
				return false;
			Value.AddTag(Tag);
			if (Consume(Buffer, ')'))
				break;
			if (!Consume(Buffer, ','))
				return false;
		}
	// Closes the outer bracket; the inner one was consumed above.
	return Consume(Buffer, ')');
}

// The tagged forms of the types the engine stores natively: raw fields, no tags. The math types follow the
// archive's package version (floats before large coordinates), so their minimum is the 32-bit form.
static void SerializeNativeStruct(FArchive& Ar, FVector& V)
{
	Ar << V;
}
// In these overloads the pointer only selects the type and is never read, so a null one will do.
static constexpr int32 NativeStructMinBytes(const FVector*)
{
	// Three components of 4 bytes. In the double form the same vector takes 24, so this is a lower
	// bound and not the stored size.
	return 12;
}
// X, Y, Z as they lie in memory.
static constexpr int32 NativeStructDoubleBytes(const FVector*)
{
	// The 24 bytes describe three adjacent 8-byte fields in this order. Moving or resizing one
	// stops the build here instead of quietly changing what those bytes mean.
	static_assert(offsetof(FVector, X) == 0 && offsetof(FVector, Y) == 8 && offsetof(FVector, Z) == 16);
	return 24;
}
static void SerializeNativeStruct(FArchive& Ar, FVector2D& V)
{
	Ar << V;
}
static constexpr int32 NativeStructMinBytes(const FVector2D*)
{
	// Two components of 4 bytes.
	return 8;
}
// Pitch, yaw, roll.
static void SerializeNativeStruct(FArchive& Ar, FRotator& R)
{
	Ar << R;
}
static constexpr int32 NativeStructMinBytes(const FRotator*)
{
	return 12;
}
static constexpr int32 NativeStructDoubleBytes(const FRotator*)
{
	// The same layout condition as for the vector, with pitch first.
	static_assert(offsetof(FRotator, Pitch) == 0 && offsetof(FRotator, Yaw) == 8 && offsetof(FRotator, Roll) == 16);
	return 24;
}
static void SerializeNativeStruct(FArchive& Ar, FQuat& Q)
{
	Ar << Q;
}
static constexpr int32 NativeStructMinBytes(const FQuat*)
{
	// Four components of 4 bytes.
	return 16;
}
// Four bytes in the struct's own order: B, G, R, A.
static void SerializeNativeStruct(FArchive& Ar, FColor& C)
{
	// Red 255, green 128, blue 0 and alpha 255 are written as 00 80 FF FF. Changing the order
	// would swap channels in data already stored.
	Ar << C.B << C.G << C.R << C.A;
}
static constexpr int32 NativeStructMinBytes(const FColor*)
{
	return 4;
}
static void SerializeNativeStruct(FArchive& Ar, FLinearColor& C)
{
	// Red comes first here, unlike the byte colour above, so the two forms are not interchangeable
	// even channel by channel.
	Ar << C.R << C.G << C.B << C.A;
}
static constexpr int32 NativeStructMinBytes(const FLinearColor*)
{
	return 16;
}
// Ticks.
static void SerializeNativeStruct(FArchive& Ar, FDateTime& Value)
{
	Ar << Value;
}
static constexpr int32 NativeStructMinBytes(const FDateTime*)
{
	return 8;
}
static void SerializeNativeStruct(FArchive& Ar, FTimespan& Value)
{
	Ar << Value;
}
static constexpr int32 NativeStructMinBytes(const FTimespan*)
{
	return 8;
}
// A tag is its name; a container its count and names.
static void SerializeNativeStruct(FArchive& Ar, FGameplayTag& Tag)
{
	Ar << Tag;
}
static constexpr int32 NativeStructMinBytes(const FGameplayTag*)
{
	return 4;
}
static void SerializeNativeStruct(FArchive& Ar, FGameplayTagContainer& Container)
{
	// One routine for both directions: when saving, Num carries the count out; when loading, it is
	// overwritten by the stored one.
	int32 Num = Container.Num();
	// The 4 is the minimum given for a single tag above. If the count is refused the function
	// returns before the reset, so the container keeps its old tags.
	if (!Ar.SerializeCount(Num, 4))
		return;
	if (Ar.IsLoading())
	{
		Container.Reset();
		// Stops at the first archive error instead of running through the rest of the stored
		// count.
		for (int32 I = 0; I < Num && !Ar.IsError(); ++I)
		{
			FGameplayTag Tag;
			Ar << Tag;
			Container.AddTag(Tag);
		}
	}
	else
		for (int32 I = 0; I < Num; ++I)
		{
			// A copy, because the archive operator takes a reference it could write to and the
			// container's own tag must stay as it is.
			FGameplayTag Tag = Container.GetByIndex(I);
			Ar << Tag;
		}
}
static constexpr int32 NativeStructMinBytes(const FGameplayTagContainer*)
{
	// The count alone, which is what an empty container stores.
	return 4;
}

void RegisterStructMembers(TStructBuilder<FVector>& B)
{
	// The strings are the names reflection knows these members by, so renaming one affects data
	// that refers to it, whatever the C++ field is called.
	B.Property("X", &FVector::X);
	B.Property("Y", &FVector::Y);
	B.Property("Z", &FVector::Z);
}

void RegisterStructMembers(TStructBuilder<FVector2D>& B)
{
	B.Property("X", &FVector2D::X);
	B.Property("Y", &FVector2D::Y);
}

void RegisterStructMembers(TStructBuilder<FRotator>& B)
{
	B.Property("Pitch", &FRotator::Pitch);
	B.Property("Yaw", &FRotator::Yaw);
	B.Property("Roll", &FRotator::Roll);
}

void RegisterStructMembers(TStructBuilder<FQuat>& B)
{
	B.Property("X", &FQuat::X);
	B.Property("Y", &FQuat::Y);
	B.Property("Z", &FQuat::Z);
	B.Property("W", &FQuat::W);
}

void RegisterStructMembers(TStructBuilder<FLinearColor>& B)
{
	B.Property("R", &FLinearColor::R);
	B.Property("G", &FLinearColor::G);
	B.Property("B", &FLinearColor::B);
	B.Property("A", &FLinearColor::A);
}

void RegisterStructMembers(TStructBuilder<FColor>& B)
{
	// Registered in the order the native form writes them, blue first.
	B.Property("B", &FColor::B);
	B.Property("G", &FColor::G);
	B.Property("R", &FColor::R);
	B.Property("A", &FColor::A);
}

// Its own text form; tagged streams hold its members.
void RegisterStructMembers(TStructBuilder<FTransform>& B)
{
	// These names match the keys of the hand-written text form, so both forms call the members the
	// same.
	B.Property("Rotation", &FTransform::Rotation);
	B.Property("Translation", &FTransform::Translation);
	B.Property("Scale3D", &FTransform::Scale3D);
}

// Private members: handled whole, through their operators and text forms.
void RegisterStructMembers(TStructBuilder<FDateTime>&) {}
void RegisterStructMembers(TStructBuilder<FTimespan>&) {}
void RegisterStructMembers(TStructBuilder<FGameplayTag>&) {}
void RegisterStructMembers(TStructBuilder<FGameplayTagContainer>&) {}

IMPLEMENT_STRUCT(FVector, CoreUObject)
IMPLEMENT_STRUCT(FVector2D, CoreUObject)
IMPLEMENT_STRUCT(FRotator, CoreUObject)
IMPLEMENT_STRUCT(FQuat, CoreUObject)
IMPLEMENT_STRUCT(FTransform, CoreUObject)
IMPLEMENT_STRUCT(FLinearColor, CoreUObject)
IMPLEMENT_STRUCT(FColor, CoreUObject)
IMPLEMENT_STRUCT(FDateTime, CoreUObject)
IMPLEMENT_STRUCT(FTimespan, CoreUObject)
IMPLEMENT_STRUCT(FGameplayTag, GameplayTags)
IMPLEMENT_STRUCT(FGameplayTagContainer, GameplayTags)
