/*
 * Checks that properties described by reflection agree with the C++ members behind them. A table
 * with one row per property supplies a setter and the expected text, and a single test takes each
 * row through type, comparison, export, import and copy on fresh objects. The remaining tests
 * cover typed access, iteration order, property metadata, flags changed across threads, struct
 * copies and malformed text. Property and class descriptions are shared by all tests in the
 * process, unlike the objects, so a test that changes one has to restore it.
 */
#include "TestTypes.h"

#include "UObject/ObjectIterator.h"

#include <functional>

namespace
{
// One row of the table. Set must leave the property different from its default, since the test
// expects a changed object to compare unequal to a fresh one.
struct FKindCase
{
	const char* Property;
	// The expected kind of property, which need not be unique to a C++ type: ByteValue and
	// ByteEnum are both "ByteProperty", yet export as "200" and "TBE_Two".
	const char* TypeId;
	// Target is another object for the rows that need something to point at; the others ignore it.
	std::function<void(UTestObject&, UObject* Target)> Set;
	const char* Text; // expected export; "*" = not checked here (depends on object paths)
};

std::vector<FKindCase> KindCases()
{
	// Several numbers lie outside the range of a narrower or signed type, so a wrong width shows
	// in the text. 4000000000 doesn't fit int32, -(1 << 40) needs 64 bits, and 1 << 63 is one more
	// than the largest int64.
	return {
	    {"bFlag", "BoolProperty", [](UTestObject& O, UObject*) { O.bFlag = true; }, "True"},
	    {"Int8Value", "Int8Property", [](UTestObject& O, UObject*) { O.Int8Value = -8; }, "-8"},
	    {"Int16Value", "Int16Property", [](UTestObject& O, UObject*) { O.Int16Value = -1600; }, "-1600"},
	    {"IntValue", "IntProperty", [](UTestObject& O, UObject*) { O.IntValue = 123456; }, "123456"},
	    {"Int64Value", "Int64Property", [](UTestObject& O, UObject*) { O.Int64Value = -(1ll << 40); },
	     "-1099511627776"},
	    {"ByteValue", "ByteProperty", [](UTestObject& O, UObject*) { O.ByteValue = 200; }, "200"},
	    {"UInt16Value", "UInt16Property", [](UTestObject& O, UObject*) { O.UInt16Value = 65000; }, "65000"},
	    {"UInt32Value", "UInt32Property", [](UTestObject& O, UObject*) { O.UInt32Value = 4000000000u; }, "4000000000"},
	    {"UInt64Value", "UInt64Property", [](UTestObject& O, UObject*) { O.UInt64Value = 1ull << 63; },
	     "9223372036854775808"},
	    {"FloatValue", "FloatProperty", [](UTestObject& O, UObject*) { O.FloatValue = 1.5f; }, "1.5"},
	    {"DoubleValue", "DoubleProperty", [](UTestObject& O, UObject*) { O.DoubleValue = 2.0; }, "2.0"},
	    {"ByteEnum", "ByteProperty", [](UTestObject& O, UObject*) { O.ByteEnum = TBE_Two; }, "TBE_Two"},
	    {"EnumClass", "EnumProperty", [](UTestObject& O, UObject*) { O.EnumClass = ETestEnumClass::Beta; }, "Beta"},
	    {"NameValue", "NameProperty", [](UTestObject& O, UObject*) { O.NameValue = "Door_2"; }, "\"Door_2\""},
	    {"StrValue", "StrProperty", [](UTestObject& O, UObject*) { O.StrValue = "say \"hi\"\nbye"; },
	     "\"say \\\"hi\\\"\\nbye\""},
	    {"TextValue", "TextProperty",
	     [](UTestObject& O, UObject*) { O.TextValue = FText::AsLocalizable("Ns", "Key", "Hello"); },
	     "NSLOCTEXT(\"Ns\", \"Key\", \"Hello\")"},
	    {"Vector", "StructProperty",
	     [](UTestObject& O, UObject*) {
		     O.Vector = {1.0, 2.5, -3.0};
	     },
	     "(X=1.0,Y=2.5,Z=-3.0)"},
	    {"Inner", "StructProperty", [](UTestObject& O, UObject*) { O.Inner.Value = 9; }, "(Value=9,Ref=None)"},
	    {"Derived", "StructProperty",
	     [](UTestObject& O, UObject*)
	     {
		     // Value belongs to the base struct and Label to the derived one. The expected text
		     // lists the inherited members first.
		     O.Derived.Value = 4;
		     O.Derived.Label = "L";
	     },
	     "(Value=4,Ref=None,Label=\"L\")"},
	    {"Guid", "StructProperty", [](UTestObject& O, UObject*) { O.Guid = FGuid(1, 2, 3, 0xABCDEF01); },
	     "000000010000000200000003ABCDEF01"},
	    {"Ints", "ArrayProperty",
	     [](UTestObject& O, UObject*) {
		     // Deliberately unsorted, so the text shows that element order is kept.
		     O.Ints = {3, 1, 2};
	     },
	     "(3,1,2)"},
	    {"Inners", "ArrayProperty",
	     [](UTestObject& O, UObject*)
	     {
		     // Only the second element is changed. The first shows that members at their default
		     // are still written out, as Value=0 and Ref=None.
		     O.Inners.AddDefaulted(2);
		     O.Inners[1].Value = 5;
	     },
	     "((Value=0,Ref=None),(Value=5,Ref=None))"},
	    {"Scores", "MapProperty",
	     [](UTestObject& O, UObject*)
	     {
		     // "b" goes in before "a", so the expected text proves insertion order rather than
		     // sorted keys.
		     O.Scores.Add("b", 2);
		     O.Scores.Add("a", 1);
	     },
	     "((\"b\",2),(\"a\",1))"},
	    {"Tags", "SetProperty",
	     [](UTestObject& O, UObject*)
	     {
		     O.Tags.Add("X");
		     O.Tags.Add("Y");
	     },
	     "(\"X\",\"Y\")"},
	    {"ObjectRef", "ObjectProperty", [](UTestObject& O, UObject* T) { O.ObjectRef = T; }, "*"},
	    {"TypedRef", "ObjectProperty", [](UTestObject& O, UObject*) { O.TypedRef = &O; }, "*"},
	    {"WeakRef", "WeakObjectProperty", [](UTestObject& O, UObject* T) { O.WeakRef = T; }, "*"},
	    {"SoftRef", "SoftObjectProperty",
	     [](UTestObject& O, UObject*) { O.SoftRef = FSoftObjectPath("/Game/Maps/Map.Map:Level"); },
	     "/Game/Maps/Map.Map:Level"},
	    {"SoftClassRef", "SoftClassProperty",
	     [](UTestObject& O, UObject*) { O.SoftClassRef = UTestChild::StaticClass(); }, "/Script/ObjectTests.TestChild"},
	    {"SoftPath", "StructProperty", [](UTestObject& O, UObject*) { O.SoftPath = FSoftObjectPath("/Game/A.A"); },
	     "/Game/A.A"},
	    {"SoftClassPath", "StructProperty",
	     [](UTestObject& O, UObject*) { O.SoftClassPath = FSoftClassPath("/Game/BP.BP_C"); }, "/Game/BP.BP_C"},
	    {"AnyClass", "ClassProperty", [](UTestObject& O, UObject*) { O.AnyClass = UGCProbe::StaticClass(); },
	     "/Script/ObjectTests.GCProbe"},
	    {"SubClass", "ClassProperty", [](UTestObject& O, UObject*) { O.SubClass = UTestChild::StaticClass(); },
	     "/Script/ObjectTests.TestChild"},
	    {"Interface", "InterfaceProperty", [](UTestObject& O, UObject* T) { O.Interface = T; }, "*"},
	    {"Delegate", "DelegateProperty", [](UTestObject& O, UObject*) { O.Delegate.FunctionName = "F"; }, ""},
	    {"Multicast", "MulticastSparseDelegateProperty",
	     [](UTestObject& O, UObject*) { O.Multicast.Bindings.Add("G"); }, ""},
	    {"Fixed", "IntProperty", [](UTestObject& O, UObject*) { O.Fixed[0] = 1; }, "1"},
	};
}
} // namespace

TEST_F(FObjectTest, EveryKindHasItsTypeCopiesComparesAndRoundTripsText)
{
	UObject* Outer = MakeOuter();
	UTestImplementer* Target = NewObject<UTestImplementer>(Outer, "Target");
	UClass* Class = UTestObject::StaticClass();
	for (const FKindCase& Case : KindCases())
	{
		SCOPED_TRACE(Case.Property);
		FProperty* Property = Class->FindPropertyByName(Case.Property);
		ASSERT_TRUE(Property);
		EXPECT_EQ(Property->GetID(), FName(Case.TypeId));
		// New objects for each row, so a value set by an earlier row can't affect the comparison.
		UTestObject* A = NewObject<UTestObject>(Outer);
		UTestObject* B = NewObject<UTestObject>(Outer);
		// A delegate type without == has no Identical operation, so comparing is skipped for it
		// here and below.
		if (CastField<FDelegatePropertyBase>(Property) == nullptr ||
		    CastField<FDelegatePropertyBase>(Property)->GetOps().Identical)
		{
			EXPECT_TRUE(Property->Identical_InContainer(A, B));
		}
		Case.Set(*A, Target);
		// Delegate values compare only when their type has ==.
		const bool bDelegate = CastField<FDelegatePropertyBase>(Property) != nullptr;
		const bool bComparable = !bDelegate || CastField<FDelegatePropertyBase>(Property)->GetOps().Identical;
		if (bComparable)
		{
			// Also guards the table itself: a setter that wrote the default value would make the
			// later equality checks meaningless.
			EXPECT_FALSE(Property->Identical_InContainer(A, B));
		}

		// For a fixed array this addresses the first element, so "Fixed" exports as "1" although
		// it has three elements.
		const FString Text = Property->ExportText(Property->ContainerPtrToValuePtr(A));
		// Rows marked "*" skip only this comparison; their text still has to survive the import
		// below.
		if (FString(Case.Text) != "*")
		{
			EXPECT_EQ(Text.Str(), std::string(Case.Text));
		}
		// The delegate rows export empty text, which leaves nothing to read back.
		if (!bDelegate)
		{
			// C still has its defaults, so it can equal A only if the text carried the whole
			// value.
			UTestObject* C = NewObject<UTestObject>(Outer);
			EXPECT_TRUE(Property->ImportText(*Text, Property->ContainerPtrToValuePtr(C))) << Text;
			EXPECT_TRUE(Property->Identical_InContainer(A, C)) << Text;
		}
		// B has not been touched since it was found to differ from A, so equality afterwards comes
		// from the copy alone.
		Property->CopyCompleteValue_InContainer(B, A);
		if (bComparable)
		{
			EXPECT_TRUE(Property->Identical_InContainer(A, B));
		}
	}
}

TEST_F(FObjectTest, TypedAccessChecksTheType)
{
	UTestObject* O = NewObject<UTestObject>(MakeOuter());
	FProperty* Int = UTestObject::StaticClass()->FindPropertyByName("IntValue");
	EXPECT_TRUE(Int->SetValue_InContainer(O, int32(77)));
	EXPECT_EQ(O->IntValue, 77);
	// The match is on the exact type, not on whether the value fits: 5 would fit an int32, but an
	// int64 is refused. The read below still gives 77, so the refused write changed nothing.
	EXPECT_FALSE(Int->SetValue_InContainer(O, int64(5)));
	EXPECT_EQ(Int->GetValuePtr_InContainer<float>(O), nullptr);
	int32 Read = 0;
	EXPECT_TRUE(Int->GetValue_InContainer(O, Read));
	EXPECT_EQ(Read, 77);
}

TEST_F(FObjectTest, IterationFollowsDeclarationOrderWithAndWithoutSupers)
{
	TArray<FString> Own, All, WithDeprecated;
	for (FProperty* P : TFieldRange<FProperty>(UTestChild::StaticClass(), EFieldIteratorFlags::ExcludeSuper))
		Own.Add(P->GetName());
	// The default flags include the super classes and leave out deprecated properties.
	for (FProperty* P : TFieldRange<FProperty>(UTestChild::StaticClass()))
		All.Add(P->GetName());
	for (FProperty* P : TFieldRange<FProperty>(UTestChild::StaticClass(), EFieldIteratorFlags::IncludeSuper,
	                                           EFieldIteratorFlags::IncludeDeprecated))
		WithDeprecated.Add(P->GetName());
	EXPECT_EQ(Own, TArray<FString>({"ChildValue"}));
	ASSERT_GE(All.Num(), 3);
	EXPECT_EQ(All[0], FString("bFlag"));
	EXPECT_EQ(All[1], FString("Int8Value"));
	// Inherited properties come first, so the child's own one is last.
	EXPECT_EQ(All.Last(), FString("ChildValue"));
	EXPECT_FALSE(All.Contains("OldValue"));
	EXPECT_TRUE(WithDeprecated.Contains("OldValue"));
	// OldValue is the only deprecated property; adding another to these classes breaks this count.
	EXPECT_EQ(WithDeprecated.Num(), All.Num() + 1);

	TArray<FString> StructMembers;
	for (TFieldIterator<FStructProperty> It(UTestObject::StaticClass()); It; ++It)
		StructMembers.Add(It->GetName());
	// The list is exact and in declaration order, so a new struct member in UTestObject has to be
	// added here too.
	EXPECT_EQ(StructMembers, TArray<FString>({"Vector", "Inner", "Derived", "Guid", "SoftPath", "SoftClassPath"}));
	// Compares pointers: the child finds the very property of its super class, not a copy of it.
	EXPECT_EQ(UTestChild::StaticClass()->FindPropertyByName("IntValue"),
	          UTestObject::StaticClass()->FindPropertyByName("IntValue"));
	EXPECT_EQ(UTestChild::StaticClass()->FindPropertyByName("Missing"), nullptr);
}

TEST_F(FObjectTest, PropertyDetailsForTaggedData)
{
	UClass* Class = UTestObject::StaticClass();
	auto* Scores = CastField<FMapProperty>(Class->FindPropertyByName("Scores"));
	ASSERT_TRUE(Scores);
	EXPECT_EQ(Scores->KeyProp->GetID(), FName("StrProperty"));
	EXPECT_EQ(Scores->ValueProp->GetID(), FName("IntProperty"));
	// The direct owner of a map's value property is the map property. Only the outermost owner is
	// the class.
	EXPECT_EQ(Scores->ValueProp->GetOwnerProperty(), Scores);
	EXPECT_EQ(Scores->ValueProp->GetOwnerOutermost(), Class);
	auto* Inners = CastField<FArrayProperty>(Class->FindPropertyByName("Inners"));
	ASSERT_TRUE(Inners);
	EXPECT_EQ(CastField<FStructProperty>(Inners->Inner)->Struct, StaticStruct<FTestInner>());
	// The array holds structs, not objects. The answer is true because the struct has an object
	// member, Ref.
	EXPECT_TRUE(Inners->ContainsObjectReference());
	auto* Enum = CastField<FEnumProperty>(Class->FindPropertyByName("EnumClass"));
	ASSERT_TRUE(Enum);
	EXPECT_EQ(Enum->GetEnum()->GetNameStringByValue(5), FString("Beta"));
	EXPECT_EQ(Enum->GetUnderlyingProperty()->GetID(), FName("IntProperty"));
	EXPECT_EQ(CastField<FByteProperty>(Class->FindPropertyByName("ByteEnum"))->Enum, StaticEnum<ETestByteEnum>());
	EXPECT_EQ(StaticEnum<ETestByteEnum>()->GetValueByName("TBE_One"), 1);
	// The name is accepted with its enum's prefix, while the reverse lookup above returns the
	// short form.
	EXPECT_EQ(StaticEnum<ETestEnumClass>()->GetValueByName("ETestEnumClass::Beta"), 5);
	EXPECT_EQ(StaticEnum<ETestEnumClass>()->GetValueByName("Gamma"), INDEX_NONE);
	EXPECT_EQ(Class->FindPropertyByName("Fixed")->ArrayDim, 3);
	EXPECT_TRUE(Class->FindPropertyByName("IntValue")->HasAnyPropertyFlags(CPF_IsPlainOldData));
	EXPECT_FALSE(Class->FindPropertyByName("StrValue")->HasAnyPropertyFlags(CPF_IsPlainOldData));
	auto* SubClass = CastField<FClassProperty>(Class->FindPropertyByName("SubClass"));
	EXPECT_EQ(SubClass->MetaClass, UTestObject::StaticClass());
	EXPECT_TRUE(
	    CastField<FObjectPropertyBase>(Class->FindPropertyByName("TypedRef"))->CanHoldClass(UTestChild::StaticClass()));
	// UGCProbe is not among the classes TypedRef may hold, whereas the child class above is
	// accepted.
	EXPECT_FALSE(
	    CastField<FObjectPropertyBase>(Class->FindPropertyByName("TypedRef"))->CanHoldClass(UGCProbe::StaticClass()));
	EXPECT_TRUE(StaticStruct<FTestDerivedStruct>()->IsChildOf(StaticStruct<FTestInner>()));
	EXPECT_FALSE(StaticStruct<FTestInner>()->IsChildOf(StaticStruct<FTestDerivedStruct>()));
	EXPECT_EQ(StaticStruct<FTestVector>()->GetPathName(), FString("/Script/ObjectTests.TestVector"));
}

TEST_F(FObjectTest, SaveGameFlagCanBeSetWhileOtherThreadsRead)
{
	FProperty* Inner = CastField<FArrayProperty>(UTestObject::StaticClass()->FindPropertyByName("Ints"))->Inner;
	std::atomic<bool> bSeen{false};
	std::atomic<bool> bSet{false};
	std::thread Reader(
	    [&]
	    {
		    // Bounded: a flag that never shows fails the test instead of hanging it.
		    for (int64 Spins = 0; Spins < (int64(1) << 32) && !bSeen; ++Spins)
		    {
			    // Read before the flag, and the order matters. If bSet is already true here, the
			    // flag was set earlier still, so the check that follows must see it. Loaded after
			    // the check, bSet could turn true in between and fail the test wrongly.
			    const bool bWasSet = bSet.load();
			    if (Inner->HasAnyPropertyFlags(CPF_SaveGame))
				    bSeen = true;
			    else if (bWasSet)
				    break; // set before this read, yet not seen
			    std::this_thread::yield();
		    }
	    });
	// Has to precede bSet, which tells the reader that the flag is already in place.
	Inner->SetPropertyFlags(CPF_SaveGame);
	bSet = true;
	Reader.join();
	EXPECT_TRUE(bSeen);
	// The property belongs to the class and outlives this test, so the flag would otherwise stay
	// set for later ones.
	Inner->ClearPropertyFlags(CPF_SaveGame);
}

TEST_F(FObjectTest, StructCopyKeepsNativeMembers)
{
	FTestInner From, To;
	From.Value = 3;
	From.NativeOnly = 100;
	To.NativeOnly = 1;
	// Only reflected members are copied. Value arrives as 3, while NativeOnly, which reflection
	// doesn't know, stays 1 instead of becoming 100.
	StaticStruct<FTestInner>()->CopyScriptStruct(&To, &From);
	EXPECT_EQ(To.Value, 3);
	EXPECT_EQ(To.NativeOnly, 1);
	From.NativeOnly = 5;
	// NativeOnly is now 5 against 1, yet the structs compare equal because the comparison also
	// looks at reflected members only.
	EXPECT_TRUE(StaticStruct<FTestInner>()->CompareScriptStruct(&To, &From));
}

TEST_F(FObjectTest, BadTextIsRefusedWithoutHarm)
{
	UTestObject* O = NewObject<UTestObject>(MakeOuter());
	struct FBad
	{
		const char* Property;
		const char* Text;
	};
	// The rows cover text of the wrong type, an unknown enum name, structs, arrays and strings cut
	// off before their end, a map pair without its comma, and an object and a class that the
	// property may not hold.
	const FBad Cases[] = {
	    {"IntValue", "abc"},
	    {"bFlag", "maybe"},
	    {"ByteEnum", "TBE_Nine"},
	    {"Vector", "(X=1.0,Y="},
	    {"Ints", "(1,2"},
	    {"Scores", "((\"a\" 1))"},
	    {"TypedRef", "/Script/ObjectTests.Default__GCProbe"},
	    {"SubClass", "/Script/ObjectTests.GCProbe"},
	    {"StrValue", "\"unterminated"},
	};
	for (const FBad& Case : Cases)
	{
		SCOPED_TRACE(Case.Property);
		FProperty* Property = UTestObject::StaticClass()->FindPropertyByName(Case.Property);
		EXPECT_FALSE(Property->ImportText(Case.Text, Property->ContainerPtrToValuePtr(O)));
	}
	// Unknown struct members are skipped so older text still loads.
	FProperty* Vector = UTestObject::StaticClass()->FindPropertyByName("Vector");
	// W has a nested value with a comma of its own, so skipping must go to the matching bracket
	// for X to be found after it. Members are matched by name, not position, and Z, which the text
	// doesn't mention, is still 0.0.
	EXPECT_TRUE(Vector->ImportText("(Y=2.0,W=(1,2),X=1.0)", Vector->ContainerPtrToValuePtr(O)));
	EXPECT_EQ(O->Vector, (FTestVector{1.0, 2.0, 0.0}));
}
