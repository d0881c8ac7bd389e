// ALevelScriptActor: the actor that carries a level's script; one per level at most.
#pragma once

#include "GameFramework/Actor.h"

class ALevelScriptActor : public AActor
{
	DECLARE_CLASS(ALevelScriptActor, AActor)
};
