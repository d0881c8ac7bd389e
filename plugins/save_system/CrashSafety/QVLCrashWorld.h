// What the crash-safety child writes and its test reads back: the custom save games, the world's layout, and the
// generation carried by the slot information's time stamp.
#pragma once

#include "Core/DateTime.h"
#include "QVLSaveGames.h"

// One per slot.
class UQVLCrashJournal : public UQVLCustomSaveGame
{
	DECLARE_CLASS(UQVLCrashJournal, UQVLCustomSaveGame)
	static void RegisterReflection(TClassBuilder<UQVLCrashJournal>& B);
	UQVLCrashJournal()
	{
		SaveGameName = "Journal";
		bUseSaveSlot = true;
	}
	int32 Generation = 0;
};

// Outside slots.
class UQVLCrashSettings : public UQVLCustomSaveGame
{
	DECLARE_CLASS(UQVLCrashSettings, UQVLCustomSaveGame)
	static void RegisterReflection(TClassBuilder<UQVLCrashSettings>& B);
	UQVLCrashSettings() { SaveGameName = "Settings"; }
	int32 Generation = 0;
};

namespace QVLCrash
{
inline const char* const Slots[] = {"Alpha", "Beta"};
inline const char* const WorldName = "Open";
inline const char* const CellMap = "/Game/Maps/Crash_Cell";
inline const char* const PlayerFile = "Checkpoint1";
constexpr int32 Boxes = 4;
constexpr int32 Crates = 4;

// The slot information's time stamp of a generation, and back (-1 for a stamp that is none).
inline FDateTime StampOf(int32 Generation)
{
	return FDateTime(2030, 1, 1, 0, 0, 0) + FTimespan(int64(Generation) * ETimespan_TicksPerSecond);
}
inline int32 GenerationOf(const FDateTime& Stamp)
{
	const int64 Ticks = (Stamp - FDateTime(2030, 1, 1, 0, 0, 0)).GetTicks();
	return Ticks >= 0 && Ticks % ETimespan_TicksPerSecond == 0 ? int32(Ticks / ETimespan_TicksPerSecond) : -1;
}
} // namespace QVLCrash
