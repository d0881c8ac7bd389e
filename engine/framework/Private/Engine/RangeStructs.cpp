#include "Engine/RangeStructs.h"

#include "Core/Archive.h"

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
} // namespace

// Tagged streams hold the range in its own form: each bound's type byte and value.
static void SerializeNativeStruct(FArchive& Ar, FFloatRange& Range)
{
	FFloatRangeBound Lower = Range.GetLowerBound(), Upper = Range.GetUpperBound();
	SerializeBound(Ar, Lower);
	SerializeBound(Ar, Upper);
	if (Ar.IsLoading())
		Range = FFloatRange(Lower, Upper);
}

static constexpr int32 NativeStructMinBytes(const FFloatRange*)
{
	return 10;
}

IMPLEMENT_STRUCT(FFloatRange, Engine)
