// Linking an instance's node struct members into a graph, and the path-guid maps of the primary instance.
#pragma once

#include "SMInstance.h"
#include "UObject/PropertyTypes.h"

namespace SMGraph
{
// The node members of one instance grouped by owner guid, in member order, so each machine is built from its own
// members only and the build stays linear in the node count.
struct FNodePropertyIndex
{
	FNodePropertyIndex(USMInstance* Instance, const TArray<FStructProperty*>& Properties);
	TMap<FGuid, TArray<FSMState_Base*>> StatesByOwner;
	TMap<FGuid, TArray<FSMTransition*>> TransitionsByOwner;
};

bool CollectNodeProperties(UClass* Class, TArray<FStructProperty*>& Out, FGuid& InOutRootGuid);
bool BuildNodeGraph(USMInstance* Instance, FSMStateMachine& Machine, const FNodePropertyIndex& Index);
void BuildPathGuidMaps(USMInstance* Instance, FSMStateMachine& Machine, TSet<USMInstance*>& Visited);
} // namespace SMGraph
