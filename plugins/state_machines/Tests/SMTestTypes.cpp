/*
 * Registers the fake network classes with the reflection system in one translation unit.
 */
#include "SMFakeNetwork.h"

IMPLEMENT_CLASS(UFakeNetwork, SMSystemTests)
IMPLEMENT_CLASS(UFakeNetDriver, SMSystemTests)
