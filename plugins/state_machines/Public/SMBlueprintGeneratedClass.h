// USMBlueprintGeneratedClass: the class of a state-machine Blueprint, with the guid of its root state machine;
// USMNodeBlueprintGeneratedClass: the class of a node Blueprint.
#pragma once

#include "UObject/BlueprintGeneratedClass.h"
#include "UObject/CoreStructs.h"

class USMBlueprintGeneratedClass : public UBlueprintGeneratedClass
{
	DECLARE_CLASS(USMBlueprintGeneratedClass, UBlueprintGeneratedClass)
	FGuid RootGuid;
	void PurgeClass(bool bRecompilingOnLoad) override;
};

class USMNodeBlueprintGeneratedClass : public UBlueprintGeneratedClass
{
	DECLARE_CLASS(USMNodeBlueprintGeneratedClass, UBlueprintGeneratedClass)
};
