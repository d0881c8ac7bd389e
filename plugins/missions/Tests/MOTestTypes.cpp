#include "MOTestFixture.h"

IMPLEMENT_CLASS(UMOCallLogManager, MissionObjectivesTests)
