// URichTextBlockDecorator: the base of rich-text decorator classes, referenced by class from display settings.
#pragma once

#include "UObject/ClassBuilder.h"

class URichTextBlockDecorator : public UObject
{
	DECLARE_CLASS(URichTextBlockDecorator, UObject)
};
