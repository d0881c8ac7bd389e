// UBlueprintGeneratedClass: the class of script classes built at run time (stand-ins for classes compiled from
// designer assets), with the plain data lists those classes carry.
#pragma once

#include "UObject/Class.h"

struct FReplicatedPropertyDecl
{
	FName PropertyName;
	int32 Condition = 0;
	FName RepNotifyFunction;
};

struct FInputEventBinding
{
	FName InputName;
	int32 EventType = 0;
	FName FunctionName;
	bool bConsumeInput = true;
	bool bExecuteWhenPaused = false;
};

class UBlueprintGeneratedClass : public UClass
{
	DECLARE_CLASS(UBlueprintGeneratedClass, UClass)

	TArray<FReplicatedPropertyDecl> ReplicatedProperties;
	TArray<FInputEventBinding> InputEventBindings;
	// Timeline templates (objects made by the framework's timeline code), kept alive by the class.
	TArray<UObject*> Timelines;

	// The script classes from Class up its super chain, most derived first; false (and empty) when Class is native.
	static bool GetGeneratedClassesHierarchy(const UClass* Class, TArray<const UBlueprintGeneratedClass*>& Out);

	void PurgeClass(bool bRecompilingOnLoad) override;
	void AddReferencedObjects(FReferenceCollector& Collector) override;
};
