// UDataTable: a table of rows an asset supplies; only referenced as data here (rich-text style sets).
#pragma once

#include "UObject/ClassBuilder.h"

class UDataTable : public UObject
{
	DECLARE_CLASS(UDataTable, UObject)
};
