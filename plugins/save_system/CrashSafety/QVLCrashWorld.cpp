/*
 * Registers the two custom save classes and exposes each one's Generation as a property, so saves
 * can carry it.
 */
#include "QVLCrashWorld.h"

IMPLEMENT_CLASS(UQVLCrashJournal, QuorvelCrash)
IMPLEMENT_CLASS(UQVLCrashSettings, QuorvelCrash)

void UQVLCrashJournal::RegisterReflection(TClassBuilder<UQVLCrashJournal>& B)
{
	B.Property("Generation", &ThisClass::Generation);
}

void UQVLCrashSettings::RegisterReflection(TClassBuilder<UQVLCrashSettings>& B)
{
	B.Property("Generation", &ThisClass::Generation);
}
