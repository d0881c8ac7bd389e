/*
 * Implements the fixtures' reflected classes once, in a translation unit of their own.
 */
#include "MONetFixture.h"
#include "MOTestFixture.h"

IMPLEMENT_CLASS(UMOCallLogManager, MissionObjectivesTests)
IMPLEMENT_CLASS(AMOMissionActor, MissionObjectivesTests)
IMPLEMENT_CLASS(AMOMissionController, MissionObjectivesTests)
IMPLEMENT_CLASS(AMOMissionGameMode, MissionObjectivesTests)
