// UGameInstanceSubsystem: a subsystem living as long as its game instance, across world changes.
#pragma once

#include "Subsystems/Subsystem.h"

class UGameInstance;

class UGameInstanceSubsystem : public USubsystem
{
	DECLARE_CLASS(UGameInstanceSubsystem, USubsystem)
	static void RegisterReflection(TClassBuilder<UGameInstanceSubsystem>& B) { B.ClassFlags(CLASS_Abstract); }

	UGameInstance* GetGameInstance() const;
};
