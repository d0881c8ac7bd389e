// UWorldSubsystem: a subsystem living as long as its world: made when a game or play-in-editor world initialises,
// deinitialised when the world is cleaned up, found with UWorld::GetSubsystem.
#pragma once

#include "Engine/EngineTypes.h"
#include "Subsystems/Subsystem.h"

class UWorldSubsystem : public USubsystem
{
	DECLARE_CLASS(UWorldSubsystem, USubsystem)
	static void RegisterReflection(TClassBuilder<UWorldSubsystem>& B) { B.ClassFlags(CLASS_Abstract); }

	// True when Outer is a world of a supported type.
	bool ShouldCreateSubsystem(UObject* Outer) const override;
	UWorld* GetWorld() const override;

protected:
	// Game and play-in-editor worlds; not editor or preview worlds.
	virtual bool DoesSupportWorldType(EWorldType::Type WorldType) const
	{
		return WorldType == EWorldType::Game || WorldType == EWorldType::PIE;
	}
};
