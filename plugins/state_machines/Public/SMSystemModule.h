// The state-machine core module and its custom serialisation version "NodeInstanceVer".
#pragma once

#include "Core/Guid.h"

struct FSMNodeInstanceCustomVersion
{
	static constexpr FGuid GUID{0xCB1E2B23, 0x036C43AF, 0x9814D8FB, 0x0D9F181F};
	static constexpr int32 LatestVersion = 1;
};
