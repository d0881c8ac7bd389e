// UPackage: the outermost object of a module's native types ("/Script/Module") or of an asset ("/Game/Dir/Asset").
#pragma once

#include "UObject/Object.h"

class UPackage : public UObject
{
	DECLARE_CLASS(UPackage, UObject)
};
