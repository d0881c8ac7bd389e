// Input components of the state-machine objects (instances and node instances): one component per object, bound
// to that object's input events and pushed on a controller's stack, and the watch on a context pawn's restart.
#pragma once

#include "Core/CoreTypes.h"

class APawn;
class APlayerController;
class UInputComponent;
class UObject;
class UWorld;

namespace SMInput
{
// Slot holds the component bound to BoundObject's input events: made on the first call, pushed again on later
// ones (with bPush).
void BindComponent(APlayerController* Controller, UObject* BoundObject, UInputComponent*& Slot, int32 Priority,
                   bool bBlockInput, bool bPush);
// Pops Slot off every controller of World, destroys it and clears Slot.
void RemoveComponent(UWorld* World, UInputComponent*& Slot);
// Listener's OnContextPawnRestarted on the pawn's restart delegate (bound once).
void WatchPawnRestart(APawn* Pawn, UObject* Listener);
void UnwatchPawnRestart(APawn* Pawn, UObject* Listener);
} // namespace SMInput
