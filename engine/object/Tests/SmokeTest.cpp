/*
 * Checks that native classes are registered, linked to their superclass and can be instantiated,
 * then calls one method.
 */
#include "TestTypes.h"

TEST_F(FObjectTest, Bootstrap)
{
	EXPECT_EQ(UObject::StaticClass()->GetPathName(), FString("/Script/CoreUObject.Object"));
	EXPECT_EQ(UClass::StaticClass()->GetClass(), UClass::StaticClass());
	EXPECT_EQ(UTestObject::StaticClass()->GetSuperClass(), UObject::StaticClass());
	UTestObject* O = NewObject<UTestObject>(MakeOuter());
	ASSERT_TRUE(O);
	EXPECT_EQ(O->Add(1, 2), 3);
}
