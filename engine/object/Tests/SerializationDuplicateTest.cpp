/*
 * Checks that duplicating an object also copies the objects inside it, points references among
 * them at the copies and leaves references to outside objects alone. The test classes keep counts
 * of saves, loads and initialisations and note the archive's flags, so the tests can check the
 * steps as well as the result. Further tests cover the naming of copies, default sub-objects that
 * the copy already has, and copying members between two unrelated classes.
 */
#include "SerializationTestTypes.h"

#include "ObjectInternals.h"
#include "UObject/ObjectDuplication.h"

namespace
{
class FDuplicateTest : public FObjectTest
{
};

TEST_F(FDuplicateTest, CopiesTheSubobjectGraphAndRemapsInsideReferences)
{
	UObject* From = MakeOuter();
	UObject* To = MakeOuter();
	UObject* Outside = NewObject<UObject>(From, "Outside");
	UDupNode* Root = NewObject<UDupNode>(From, "Root");
	UDupNode* Child = NewObject<UDupNode>(Root, "Child");
	// The outers form a chain, Root, Child, Grand, while Outside lies beside Root. Being in that
	// chain decides what is copied, not being referred to.
	UDupNode* Grand = NewObject<UDupNode>(Child, "Grand");
	Root->Value = 1;
	Root->Child = Child;
	Root->Outside = Outside;
	Root->DupTransient = 5;
	Root->NativeOnly = 6;
	// The address is never followed; only its bits are compared.
	Root->RawPointer = reinterpret_cast<void*>(uintptr_t(0x1234abcd));
	Child->Value = 2;
	Child->Sibling = Grand;
	Grand->Value = 3;
	// Closes a circle back to Root, so the copying must end in spite of it and the copy of Grand
	// must point at the copy of Root.
	Grand->Sibling = Root;

	UDupNode* Copy = DuplicateObject(Root, To);
	ASSERT_NE(Copy, nullptr);
	EXPECT_EQ(Copy->GetClass(), UDupNode::StaticClass());
	EXPECT_EQ(Copy->GetOuter(), To);
	EXPECT_EQ(Copy->GetFName(), FName("Root"));
	EXPECT_EQ(Copy->Value, 1);
	EXPECT_EQ(Copy->Outside, Outside);
	// These held 5 and 6 in the source; neither value crosses, and the copy has 0 in both.
	EXPECT_EQ(Copy->DupTransient, 0);
	EXPECT_EQ(Copy->NativeOnly, 0);
	// Raw bytes written by an override come back as they were.
	EXPECT_EQ(Copy->RawPointer, Root->RawPointer);
	// The copy goes through one save of the source and one load into the new object.
	EXPECT_EQ(Root->Saves, 1);
	EXPECT_EQ(Copy->Loads, 1);
	EXPECT_EQ(Copy->PostInits, 1);

	UDupNode* ChildCopy = Cast<UDupNode>(Copy->Child);
	ASSERT_NE(ChildCopy, nullptr);
	EXPECT_NE(ChildCopy, Child);
	EXPECT_EQ(ChildCopy->GetOuter(), Copy);
	EXPECT_EQ(ChildCopy->GetFName(), FName("Child"));
	EXPECT_EQ(ChildCopy->Value, 2);
	UDupNode* GrandCopy = ChildCopy->Sibling;
	ASSERT_NE(GrandCopy, nullptr);
	EXPECT_NE(GrandCopy, Grand);
	EXPECT_EQ(GrandCopy->GetOuter(), ChildCopy);
	EXPECT_EQ(GrandCopy->GetFName(), FName("Grand"));
	EXPECT_EQ(GrandCopy->Value, 3);
	EXPECT_EQ(GrandCopy->Sibling, Copy);
	EXPECT_EQ(GrandCopy->PostInits, 1);
	// The source is untouched.
	EXPECT_EQ(Root->Child, Child);
	EXPECT_EQ(Grand->Sibling, Root);
}

TEST_F(FDuplicateTest, NamesFollowTheSourceOrBecomeUnique)
{
	UObject* Outer = MakeOuter();
	UDupNode* Source = NewObject<UDupNode>(Outer, "Node");
	struct FCase
	{
		const char* Label;
		UObject* NewOuter;
		FName Requested;
		const char* Expected; // null: any unique name other than the taken one
	} Cases[] = {
	    {"free under the new outer", MakeOuter(), NAME_None, "Node"},
	    {"taken under the same outer", Outer, NAME_None, nullptr},
	    {"explicit free name", Outer, "Other", "Other"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		// The copies stay under their outers, so the rows run in order against names that earlier
		// rows have taken.
		UDupNode* Copy = DuplicateObject(Source, Case.NewOuter, Case.Requested);
		ASSERT_NE(Copy, nullptr);
		EXPECT_EQ(Copy->GetOuter(), Case.NewOuter);
		if (Case.Expected)
			EXPECT_EQ(Copy->GetFName(), FName(Case.Expected));
		else
			EXPECT_NE(Copy->GetFName(), Source->GetFName());
	}
	// A null source gives null. The type is spelled out because it cannot be deduced from nullptr.
	EXPECT_EQ(DuplicateObject<UDupNode>(nullptr, Outer), nullptr);
}

TEST_F(FDuplicateTest, DefaultSubobjectsAreFilledNotMadeTwice)
{
	// UDupOwner comes with its Component, so the copy has one of its own before the source's
	// values arrive; they must be put into that one.
	UDupOwner* Source = NewObject<UDupOwner>(MakeOuter(), "Owner");
	ASSERT_NE(Source->Component, nullptr);
	Source->Component->Value = 9;
	UDupOwner* Copy = DuplicateObject(Source, MakeOuter());
	ASSERT_NE(Copy, nullptr);
	ASSERT_NE(Copy->Component, nullptr);
	EXPECT_NE(Copy->Component, Source->Component);
	EXPECT_EQ(Copy->Component->GetOuter(), Copy);
	EXPECT_EQ(Copy->Component->GetFName(), FName("Component"));
	EXPECT_EQ(Copy->Component->Value, 9);
	// Counts the objects directly under Copy in the whole object array. A component made a second
	// time would bring the count to 2.
	int32 Components = 0;
	UE::Object::Private::GetObjectArray().ForEachObject([&](UObject* O) { Components += O->GetOuter() == Copy; });
	EXPECT_EQ(Components, 1);
}

TEST_F(FDuplicateTest, ArchivesCarryTheDuplicatePortFlags)
{
	struct FCase
	{
		// PIE mode adds its flag to the normal one and does not replace it.
		EDuplicateMode Mode;
		uint32 Expected;
	} Cases[] = {{EDuplicateMode::Normal, PPF_Duplicate}, {EDuplicateMode::PIE, PPF_Duplicate | PPF_DuplicateForPIE}};
	UObject* Outer = MakeOuter();
	for (const FCase& Case : Cases)
	{
		UDupNode* Source = NewObject<UDupNode>(Outer);
		UDupNode* Copy = static_cast<UDupNode*>(StaticDuplicateObject(Source, Outer, NAME_None, Case.Mode));
		ASSERT_NE(Copy, nullptr);
		// Both sides are checked, since saving the source and loading the copy each need the
		// flags.
		EXPECT_EQ(Source->LastPortFlags, Case.Expected);
		EXPECT_EQ(Copy->LastPortFlags, Case.Expected);
	}
}

TEST_F(FDuplicateTest, CopyPropertiesForUnrelatedObjectsTakesSameNameAndType)
{
	UObject* Outer = MakeOuter();
	ULayoutA* A = NewObject<ULayoutA>(Outer);
	A->Kept = 5;
	A->Retyped = 2.5f;
	A->Items = {1, 2};
	A->Last = 9;
	ULayoutB* B = NewObject<ULayoutB>(Outer);
	CopyPropertiesForUnrelatedObjects(A, B);
	// Names are matched without regard to case, so Kept fills KEPT.
	EXPECT_EQ(B->KEPT, 5);
	EXPECT_EQ(B->Last, 9);
	// A holds 2.5 here as a float. The types differ, so nothing is converted and B keeps its -1.
	EXPECT_EQ(B->Retyped, -1);
	EXPECT_TRUE(B->Items.IsEmpty());
	EXPECT_EQ(B->Added, -1);
}
} // namespace
