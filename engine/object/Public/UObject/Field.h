// UField: the base of reflected type objects (structs, classes, functions, enums).
#pragma once

#include "UObject/Object.h"

class UField : public UObject
{
	DECLARE_CLASS(UField, UObject)
};
