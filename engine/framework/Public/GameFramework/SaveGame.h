// USaveGame: the base of objects whose reflected members are written to and read from a save slot.
#pragma once

#include "UObject/ClassBuilder.h"

class USaveGame : public UObject
{
	DECLARE_CLASS(USaveGame, UObject)
};
