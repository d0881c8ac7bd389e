// FEdGraphPinType: the type of a graph pin as the authoring tools record it; carried as data at run time.
#pragma once

#include "UObject/ClassBuilder.h"

struct FEdGraphPinType
{
	FName PinCategory;
	FName PinSubCategory;
	UObject* PinSubCategoryObject = nullptr;
	bool bIsReference = false;
	bool bIsConst = false;
};
DECLARE_STRUCT_EXTERN(FEdGraphPinType)
