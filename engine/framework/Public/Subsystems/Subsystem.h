// USubsystem: an object whose life follows an owner (a game instance, a world), created and torn down by the
// owner's subsystem collection.
#pragma once

#include "UObject/ClassBuilder.h"

class FSubsystemCollectionBase;

class USubsystem : public UObject
{
	DECLARE_CLASS(USubsystem, UObject)
	static void RegisterReflection(TClassBuilder<USubsystem>& B) { B.ClassFlags(CLASS_Abstract); }

	// Asked on the class default object, with the owner as Outer, before a subsystem is made.
	virtual bool ShouldCreateSubsystem(UObject* Outer) const { return true; }
	// Once, right after creation.
	virtual void Initialize(FSubsystemCollectionBase& Collection) {}
	// Once, when the owner goes away.
	virtual void Deinitialize() {}
};
