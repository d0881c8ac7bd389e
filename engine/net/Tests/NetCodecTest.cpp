/*
 * Exercises the value codec without a network: property values of one test actor are written to a
 * byte buffer, read back into another actor and compared. Object references go through a small map
 * that both directions share. Other tests feed hand-written damaged bytes to the reader, probe the
 * comparison one member at a time and move the nesting cap. The limits in FNetLimits are shared by
 * all tests, so a test that changes them has to put them back.
 */
#include "NetTestFixture.h"

#include "Net/NetCodec.h"
#include "Testing/AllocationProbe.h"
#include "UObject/PropertyTypes.h"

namespace
{
// Object references by their pointer's position in a list, enough to test the codec alone.
class FListMap : public INetObjectMap
{
public:
	// Writing and reading must see the same list in the same order, because a reference travels as
	// nothing more than its position.
	TArray<UObject*> Objects;
	void WriteObject(FNetWriter& Writer, UObject* Object) override
	{
		// Find gives -1 for an object that is not in the list, so null and unknown objects are
		// written as 0 and the first object as 1.
		Writer.WriteVarUInt(uint64(Objects.Find(Object) + 1));
	}
	bool ReadObject(FNetReader& Reader, UObject*& Out) override
	{
		const uint64 Index = Reader.ReadVarUInt();
		// The range is checked before the cast and the subtraction. With two objects, 1 and 2
		// resolve, while 0 and 3 give null.
		Out = Index > 0 && Index <= uint64(Objects.Num()) ? Objects[int32(Index - 1)] : nullptr;
		// An index outside the list is not an error; it reads as null. Only a reader that ran into
		// bad bytes makes this fail.
		return !Reader.IsError();
	}
};

FProperty* PropertyOf(const char* Name)
{
	return ANetTestActor::StaticClass()->FindPropertyByName(Name);
}
} // namespace

TEST_F(FNetTest, EveryCarriedKindRoundTripsThroughTheCodecIncludingArraysAtTheCap)
{
	UWorld* World = Engine.CreateWorld("Codec");
	ANetTestActor* From = SpawnThing(World);
	ANetTestActor* To = SpawnThing(World);
	FListMap Map;
	Map.Objects = {From, To};
	From->Health = -123456;
	// Negative zero equals zero under ==, so only the sign bit, checked at the end, can show that
	// it survived.
	From->Speed = -0.f;
	From->Precise = 1.0 / 3.0;
	From->bFlag = true;
	From->Byte = 250;
	From->Big = -(int64(1) << 60);
	From->Tag = "Tagged";
	From->Label = "Mixed Case";
	From->Id = FGuid(1, 2, 3, 4);
	From->When = FDateTime(2026, 12, 19, 10, 30);
	From->Friend = To;
	From->Kind = ANetTestActor::StaticClass();
	From->Items.SetNum(FNetLimits::Get().MaxArrayNum);
	// Odd positions refer to From and even ones to To, which is why Items[7].Ref is expected to be
	// From. The last member is true in every item so that its absence after the trip can be seen.
	for (int32 I = 0; I < From->Items.Num(); ++I)
		From->Items[I] = {I, I % 2 ? From : To, FString::Printf("i%d", I), true};
	From->Bytes.SetNum(FNetLimits::Get().MaxArrayNum);
	From->Blobs.SetNum(3);
	From->Blobs[1].Bytes = {1, 2, 3};
	// Kind holds the class, so the class has to be in the map before the loop writes it; otherwise
	// it would go out as 0 and come back null.
	Map.Objects.Add(ANetTestActor::StaticClass());

	for (const FProperty* Property : ANetTestActor::StaticClass()->GetAllProperties())
	{
		// Part is left out because its object is not in the map, and a reference to it would not
		// survive the trip.
		if (!UE::Net::IsSupported(Property) || Property->GetName() == "Part")
			continue;
		// A fresh buffer for each property lets AtEnd show that the reader consumed exactly what
		// was written for that one value.
		FNetWriter Writer;
		UE::Net::WriteValue(Writer, Property, Property->ContainerPtrToValuePtr(From), Map);
		FNetReader Reader(Writer.GetBytes());
		ASSERT_TRUE(UE::Net::ReadValue(Reader, Property, Property->ContainerPtrToValuePtr(To), Map))
		    << *Property->GetName();
		EXPECT_TRUE(Reader.AtEnd()) << *Property->GetName();
		EXPECT_TRUE(
		    UE::Net::Identical(Property, Property->ContainerPtrToValuePtr(From), Property->ContainerPtrToValuePtr(To)))
		    << *Property->GetName();
	}
	EXPECT_TRUE(std::signbit(To->Speed)) << "floats travel by their bits";
	EXPECT_EQ(To->Label.Str(), "Mixed Case");
	EXPECT_EQ(To->Items[7].Ref, From);
	// The member that is not reflected arrives as its default.
	EXPECT_FALSE(To->Items[7].bAppliedLocally);
}

TEST_F(FNetTest, AKindTheCodecDoesNotCarryIsRefusedByName)
{
	FString Why;
	// The reason has to begin with the property's name, so that whoever sees the refusal can find
	// the member.
	EXPECT_FALSE(UE::Net::IsSupported(UNetTestBit::StaticClass()->FindPropertyByName("Scores"), &Why));
	EXPECT_TRUE(Why.StartsWith("Scores")) << *Why;
	EXPECT_TRUE(UE::Net::IsSupported(PropertyOf("Items")));
}

TEST_F(FNetTest, DamagedValuesAreRefusedBeforeAnyLargeAllocation)
{
	UWorld* World = Engine.CreateWorld("Damaged");
	ANetTestActor* To = SpawnThing(World);
	FListMap Map;
	struct FCase
	{
		const char* Name;
		const char* Property;
		std::function<void(FNetWriter&)> Write;
	};
	const FCase Cases[] = {
	    {"a count above the cap", "Numbers", [](FNetWriter& W) { W.WriteVarUInt(FNetLimits::Get().MaxArrayNum + 1); }},
	    {"a count the bytes cannot hold", "Items",
	     [](FNetWriter& W)
	     {
		     // A count of 2000 may be within the cap, but only one byte follows it. The reader has
		     // to compare the count with the bytes left before it sizes the array.
		     W.WriteVarUInt(2000);
		     W.WriteByte(1);
	     }},
	    {"a string longer than its bytes", "Label", [](FNetWriter& W) { W.WriteVarUInt(1000000); }},
	    {"a varint that never ends", "Health",
	     [](FNetWriter& W)
	     {
		     // Twelve bytes that all have the top bit set: with seven bits to a byte, a 64-bit
		     // value is complete after ten at most.
		     for (int32 I = 0; I < 12; ++I)
			     W.WriteByte(0xff);
	     }},
	    {"a bool that is neither", "bFlag", [](FNetWriter& W) { W.WriteByte(7); }},
	    {"nothing at all", "Precise", [](FNetWriter&) {}},
	};
	for (const FCase& Case : Cases)
	{
		FNetWriter Writer;
		Case.Write(Writer);
		// The probe starts after the case has written its bytes, so it measures the reader and not
		// the writer.
		FAllocationProbe Probe;
		FNetReader Reader(Writer.GetBytes());
		FProperty* Property = PropertyOf(Case.Property);
		EXPECT_FALSE(UE::Net::ReadValue(Reader, Property, Property->ContainerPtrToValuePtr(To), Map)) << Case.Name;
		// A length of 1000000 taken at its word would go far beyond this bound, so a refusal that
		// comes after the allocation also fails.
		EXPECT_LT(Probe.LargestAllocation(), size_t(4096)) << Case.Name;
	}
}

TEST_F(FNetTest, TheComparisonSeesEveryChangeThatTravelsAndNoOther)
{
	UWorld* World = Engine.CreateWorld("Compare");
	ANetTestActor* A = SpawnThing(World);
	ANetTestActor* B = SpawnThing(World);
	struct FRow
	{
		const char* Member;
		std::function<void(ANetTestActor&)> Change;
		bool bIdentical;
	};
	const FRow Rows[] = {
	    {"Health", [](ANetTestActor& X) { X.Health = 1; }, false},
	    {"Speed", [](ANetTestActor& X) { X.Speed = -0.f; }, false},
	    {"Precise", [](ANetTestActor& X) { X.Precise = 1e-300; }, false},
	    {"bFlag", [](ANetTestActor& X) { X.bFlag = true; }, false},
	    {"Byte", [](ANetTestActor& X) { X.Byte = 3; }, false},
	    {"Tag", [](ANetTestActor& X) { X.Tag = "Other"; }, false},
	    // A change of case travels, so it is a change.
	    {"Label", [](ANetTestActor& X) { X.Label = "ABC"; }, false},
	    {"Id", [](ANetTestActor& X) { X.Id = FGuid(1, 0, 0, 0); }, false},
	    {"When", [](ANetTestActor& X) { X.When = FDateTime(2026, 1, 2); }, false},
	    {"Friend", [&](ANetTestActor& X) { X.Friend = A; }, false},
	    {"Kind", [](ANetTestActor& X) { X.Kind = ANetTestActor::StaticClass(); }, false},
	    {"Numbers",
	     [](ANetTestActor& X) {
		     // Only the last element differs from the baseline {1, 2, 3}, so comparing lengths or
		     // first elements is not enough.
		     X.Numbers = {1, 2, 4};
	     },
	     false},
	    {"Bytes", [](ANetTestActor& X) { X.Bytes = {9}; }, false},
	    {"Items", [](ANetTestActor& X) { X.Items[1].Label = "b"; }, false},
	    {"Blobs", [](ANetTestActor& X) { X.Blobs[0].Bytes = {2}; }, false},
	    // What never travels is no change.
	    {"Items", [](ANetTestActor& X) { X.Items[1].bAppliedLocally = true; }, true},
	    {"Health", [](ANetTestActor&) {}, true},
	};
	for (const FRow& Row : Rows)
	{
		// Restores the containers and the label on both actors, since several rows edit them in
		// place. Other members keep what earlier rows set, which is equal on both because each
		// change is also applied to A in the end.
		for (ANetTestActor* X : {A, B})
		{
			X->Label = "abc";
			X->Numbers = {1, 2, 3};
			X->Items = {{1, nullptr, "a", false}, {2, A, "B", false}};
			X->Blobs.SetNum(1);
			X->Blobs[0].Bytes = {1};
		}
		Row.Change(*B);
		const FProperty* Property = PropertyOf(Row.Member);
		EXPECT_EQ(
		    UE::Net::Identical(Property, Property->ContainerPtrToValuePtr(A), Property->ContainerPtrToValuePtr(B)),
		    Row.bIdentical)
		    << Row.Member;
		// The same change on both sides must compare equal again. For arrays this also shows that
		// contents are compared and not addresses.
		Row.Change(*A);
		EXPECT_TRUE(
		    UE::Net::Identical(Property, Property->ContainerPtrToValuePtr(A), Property->ContainerPtrToValuePtr(B)))
		    << Row.Member << " after the same change on both";
	}
}

TEST_F(FNetTest, ValuesNestedDeeperThanTheCapAreRefused)
{
	UWorld* World = Engine.CreateWorld("Nesting");
	ANetTestActor* From = SpawnThing(World);
	ANetTestActor* To = SpawnThing(World);
	// An array of structs that hold an array: three levels.
	From->Blobs.SetNum(2);
	From->Blobs[1].Bytes = {1, 2};
	FListMap Map;
	FNetWriter Writer;
	FProperty* Blobs = PropertyOf("Blobs");
	UE::Net::WriteValue(Writer, Blobs, Blobs->ContainerPtrToValuePtr(From), Map);
	// Taken by value, so the later Set calls do not alter it.
	const FNetLimits Saved = FNetLimits::Get();
	// The innermost of the three levels needs a cap of at least 2, so caps 0 and 1 refuse the same
	// bytes that 2 and 3 accept.
	for (const int32 MaxDepth : {0, 1, 2, 3})
	{
		FNetLimits Limits = Saved;
		Limits.MaxDepth = MaxDepth;
		FNetLimits::Set(Limits);
		// Each cap needs a new reader, as the one before has already moved through the bytes.
		FNetReader Reader(Writer.GetBytes());
		EXPECT_EQ(UE::Net::ReadValue(Reader, Blobs, Blobs->ContainerPtrToValuePtr(To), Map), MaxDepth >= 2)
		    << "depth cap " << MaxDepth;
	}
	// The checks in the loop are EXPECT and not ASSERT, so a failed one still reaches this line
	// and the changed cap does not leak into other tests.
	FNetLimits::Set(Saved);
	EXPECT_EQ(To->Blobs.Num(), 2);
	EXPECT_EQ(To->Blobs[1].Bytes, From->Blobs[1].Bytes);
}
