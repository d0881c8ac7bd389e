// Path guids: the MD5 of a node's chain of authored guids from the top root, unique in a running tree of
// instances and the same on every peer and in saved data.
#pragma once

#include "SMNode_Base.h"

struct FSMPathGuid
{
	// "A/B/C", with "_N" appended for the N+1-th occurrence of the same string when counts are given.
	static FString BuildGuidPathString(const TArray<const FSMNode_Base*>& Nodes, FSMPathCounts* PathCounts);
	static FGuid PathGuidFromString(const FString& Path);
};
