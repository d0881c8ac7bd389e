/*
 * Holds the fixed engine version and formats it as major.minor.patch-changelist+branch.
 */
#include "Core/EngineVersion.h"

const FEngineVersion& FEngineVersion::Current()
{
	static const FEngineVersion Version{5, 3, 2, 29314046, FString("++Dormik+StandIn")};
	return Version;
}

FString FEngineVersion::ToString() const
{
	return FString::Printf("%u.%u.%u-%u+%s", Major, Minor, Patch, Changelist, *Branch);
}
