// Test objects whose own serialisation writes known bytes, so file tests do not depend on tagged properties.
#pragma once

#include "QVLSaveGames.h"

class UQVLTestBlob : public UQVLInfoSaveGame
{
	DECLARE_CLASS(UQVLTestBlob, UQVLInfoSaveGame)
	void Serialize(FArchive& Ar) override { Ar << Text << Number; }

	FString Text;
	int32 Number = 0;
};
