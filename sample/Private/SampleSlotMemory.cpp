/*
 * Saves an object with known values, loads it back by two routes and compares each copy with the
 * original, field by field. The reflected save class carries the data, and small helpers read
 * header integers, compare two objects and print one. The run succeeds only if both copies match
 * and a buffer cut in half is turned down.
 */
#include "SampleSlotMemory.h"

#include "GameFramework/SaveGame.h"
#include "Kismet/GameplayStatics.h"
#include "Math/Vector.h"

#include <cstdio>
#include <cstring>

class USampleProgressSave : public USaveGame
{
	DECLARE_CLASS(USampleProgressSave, USaveGame)
	static void RegisterReflection(TClassBuilder<USampleProgressSave>& B)
	{
		// SameProgress names the same five fields by hand, so a new field needs an entry in both
		// places to be covered by the check.
		B.Property("Chapter", &USampleProgressSave::Chapter);
		B.Property("Checkpoint", &USampleProgressSave::Checkpoint);
		B.Property("Hero", &USampleProgressSave::Hero);
		B.Property("Position", &USampleProgressSave::Position);
		B.Property("Keys", &USampleProgressSave::Keys);
	}
	// The defaults differ from the values the run saves (chapter 1 against 3, no keys against
	// three), so a field that was not restored shows up as a mismatch.
	int32 Chapter = 1;
	FName Checkpoint;
	FString Hero;
	FVector Position = FVector(0, 0, 0);
	TArray<int32> Keys;
};
IMPLEMENT_CLASS(USampleProgressSave, DormikSample)

namespace
{
int32 ReadInt(const TArray<uint8>& Bytes, int32 At)
{
	int32 Value = 0;
	// An offset without four bytes left gives 0 instead of a read past the end; in a 20-byte array
	// the last usable offset is 16.
	if (At >= 0 && At + 4 <= Bytes.Num())
		std::memcpy(&Value, Bytes.GetData() + At, 4);
	return Value;
}

bool SameProgress(const USampleProgressSave* A, const USampleProgressSave* B)
{
	// A null on either side counts as different, so a failed load makes the run return false.
	return A && B && A->Chapter == B->Chapter && A->Checkpoint == B->Checkpoint && A->Hero == B->Hero &&
	       A->Position == B->Position && A->Keys == B->Keys;
}

void Describe(const char* How, const USampleProgressSave* Progress)
{
	if (!Progress)
	{
		std::printf("  %s: nothing came back\n", How);
		return;
	}
	std::printf("  %s: chapter %d at %s, hero \"%s\" at (%.0f, %.0f, %.0f), %d keys\n", How, Progress->Chapter,
	            *Progress->Checkpoint.ToString(), *Progress->Hero, Progress->Position.X, Progress->Position.Y,
	            Progress->Position.Z, Progress->Keys.Num());
}
} // namespace

bool RunSampleSlotMemory()
{
	auto* Progress =
	    static_cast<USampleProgressSave*>(UGameplayStatics::CreateSaveGameObject(USampleProgressSave::StaticClass()));
	if (!Progress)
		return false;
	Progress->Chapter = 3;
	Progress->Checkpoint = "Harbour_Gate";
	Progress->Hero = "Ilse";
	Progress->Position = FVector(1200, -340, 95);
	Progress->Keys = {4, 9, 12};
	Describe("saved", Progress);

	TArray<uint8> Bytes;
	// The 20-byte minimum covers the header reads below, the last of which takes bytes 12 to 15.
	if (!UGameplayStatics::SaveGameToMemory(Progress, Bytes) || Bytes.Num() < 20)
	{
		std::printf("  SaveGameToMemory failed\n");
		return false;
	}
	// The file's header: the magic, the save-game file version and the package versions it declares.
	std::printf("  SaveGameToMemory: %d bytes, starting \"%.4s\", file version %d, package versions %d and %d\n",
	            Bytes.Num(), reinterpret_cast<const char*>(Bytes.GetData()), ReadInt(Bytes, 4), ReadInt(Bytes, 8),
	            ReadInt(Bytes, 12));

	const auto* FromMemory = static_cast<USampleProgressSave*>(UGameplayStatics::LoadGameFromMemory(Bytes));
	Describe("LoadGameFromMemory", FromMemory);

	// The division rounds down: 301 bytes would leave the first 150.
	TArray<uint8> Damaged(Bytes.GetData(), Bytes.Num() / 2);
	const bool bDamagedRefused = UGameplayStatics::LoadGameFromMemory(Damaged) == nullptr;
	std::printf("  the first %d bytes only: %s\n", Damaged.Num(), bDamagedRefused ? "refused (null)" : "accepted?!");

	// The load has to name the same slot and user index as the save.
	const bool bStored = UGameplayStatics::SaveGameToSlot(Progress, "SampleProgress", 0);
	const auto* FromSlot = static_cast<USampleProgressSave*>(UGameplayStatics::LoadGameFromSlot("SampleProgress", 0));
	std::printf("  SaveGameToSlot \"SampleProgress\": %s\n", bStored ? "stored" : "failed");
	Describe("LoadGameFromSlot", FromSlot);
	return SameProgress(Progress, FromMemory) && SameProgress(Progress, FromSlot) && bDamagedRefused;
}
