/*
 * Supplies the class implementations of the fixture's listener and abstract probe.
 */
#include "GlobalVarTestFixture.h"

IMPLEMENT_CLASS(UGlobalVarListener, GlobalVarSystemTests)
IMPLEMENT_CLASS(UGlobalVarAbstractProbe, GlobalVarSystemTests)
