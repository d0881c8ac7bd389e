// FInlineEditableTextBlockStyle: how an editable text block is drawn; carried as data, nothing draws it here.
#pragma once

#include "Math/Color.h"
#include "UObject/ClassBuilder.h"

struct FInlineEditableTextBlockStyle
{
	FName FontName;
	float FontSize = 9.f;
	FLinearColor ColorAndOpacity{1.f, 1.f, 1.f, 1.f};
};
DECLARE_STRUCT_EXTERN(FInlineEditableTextBlockStyle)
