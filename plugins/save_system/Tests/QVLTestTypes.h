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

#include "Math/Vector.h"
#include "UObject/CoreStructs.h"

// Save-game and plain members, one of them a vector whose width follows the package version.
class UQVLTestSaveable : public UObject
{
	DECLARE_CLASS(UQVLTestSaveable, UObject)
	static void RegisterReflection(TClassBuilder<UQVLTestSaveable>& B)
	{
		B.Property("Saved", &ThisClass::Saved, CPF_SaveGame);
		B.Property("Where", &ThisClass::Where, CPF_SaveGame);
		B.Property("NotSaved", &ThisClass::NotSaved);
	}

	int32 Saved = 5;
	FVector Where = FVector(0.0, 0.0, 0.0);
	int32 NotSaved = 0;
};
