/*
 * Registers plain engine base classes for reflection and adds no properties or behaviour.
 */
#include "Engine/NetDriver.h"
#include "Engine/PrimaryDataAsset.h"
#include "Engine/Texture2D.h"
#include "GameFramework/SaveGame.h"

IMPLEMENT_CLASS(UDataAsset, Engine)
IMPLEMENT_CLASS(UNetDriver, Engine)
IMPLEMENT_CLASS(UPrimaryDataAsset, Engine)
IMPLEMENT_CLASS(USaveGame, Engine)
IMPLEMENT_CLASS(UTexture2D, Engine)
