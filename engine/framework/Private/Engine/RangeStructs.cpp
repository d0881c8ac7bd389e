#include "Engine/RangeStructs.h"

#include "Core/Archive.h"
#include "Serialization/TaggedProperties.h"

IMPLEMENT_STRUCT(FFloatRange, Engine)

// The bounds are private, so the range has no reflected members and travels through its own serializer.
void RegisterStructMembers(TStructBuilder<FFloatRange>& B) {}

namespace
{
void SerializeBound(FArchive& Ar, FFloatRangeBound& Bound)
{
	uint8 Type = uint8(Bound.GetType());
	float Value = Bound.GetValue();
	Ar << Type << Value;
	if (!Ar.IsLoading())
		return;
	switch (Type)
	{
	case ERangeBoundTypes::Exclusive:
		Bound = FFloatRangeBound::Exclusive(Value);
		break;
	case ERangeBoundTypes::Inclusive:
		Bound = FFloatRangeBound::Inclusive(Value);
		break;
	default:
		Bound = FFloatRangeBound::Open();
		break;
	}
}

void SerializeRange(FArchive& Ar, void* Value)
{
	FFloatRange& Range = *static_cast<FFloatRange*>(Value);
	FFloatRangeBound Lower = Range.GetLowerBound(), Upper = Range.GetUpperBound();
	SerializeBound(Ar, Lower);
	SerializeBound(Ar, Upper);
	if (Ar.IsLoading())
		Range = FFloatRange(Lower, Upper);
}

const UE::Object::Private::FAutoRegisterType GRegisterRange(
	[] { UE::Object::RegisterNativeStructSerializer(StaticStruct<FFloatRange>(), &SerializeRange, 10); });
} // namespace
