/*
 * Registers the reflected members of the slot information struct and of the two save object
 * classes. Blueprints can read the slot information but not write it; the info object holds it
 * whole in one property flagged for save games, and the custom save's two settings carry just the
 * edit flag.
 */
#include "QVLSaveGames.h"

void RegisterStructMembers(TStructBuilder<FSaveSlotInfo>& B)
{
	B.Property("Name", &FSaveSlotInfo::Name, CPF_BlueprintVisible | CPF_BlueprintReadOnly);
	B.Property("TimeStamp", &FSaveSlotInfo::TimeStamp, CPF_BlueprintVisible | CPF_BlueprintReadOnly);
	B.Property("Level", &FSaveSlotInfo::Level, CPF_BlueprintVisible | CPF_BlueprintReadOnly);
	B.Property("Players", &FSaveSlotInfo::Players, CPF_BlueprintVisible | CPF_BlueprintReadOnly);
}

IMPLEMENT_CLASS(UQVLInfoSaveGame, Quorvel)
IMPLEMENT_CLASS(UQVLCustomSaveGame, Quorvel)

void UQVLInfoSaveGame::RegisterReflection(TClassBuilder<UQVLInfoSaveGame>& B)
{
	B.Property("SlotInfo", &ThisClass::SlotInfo, CPF_BlueprintVisible | CPF_BlueprintReadOnly | CPF_SaveGame);
}

void UQVLCustomSaveGame::RegisterReflection(TClassBuilder<UQVLCustomSaveGame>& B)
{
	B.Property("SaveGameName", &ThisClass::SaveGameName, CPF_Edit);
	B.Property("bUseSaveSlot", &ThisClass::bUseSaveSlot, CPF_Edit);
}
