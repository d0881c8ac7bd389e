#include "QVLMemoryStore.h"
#include "QVLSlotCatalogue.h"

#include <gtest/gtest.h>

// The catalogue alone over a console store in memory: no game instance, no subsystem, no world. Slots list in the
// store's order when no slot information is on disk (equal times). Deleting a slot removes its own files and the
// custom files named, and no file of a slot whose name merely starts the same.
TEST(FSlotCatalogue, ListsTestsAndDeletesOnlyTheSlotsItIsAskedFor)
{
	FQVLMemoryStore Memory;
	for (const char* Name : {"A_Slot", "A_Player", "A_Level", "A_Thumb", "A_Journal", "AB_Slot", "AB_Level",
	                         "A_Slot_Level", "A_bak0_Slot", "B_Slot", "Users_Slot"})
		Memory.Files[Name] = TArray<uint8>{1};
	FQVLSlotCatalogue::FConfig Config;
	Config.Method = FM_Console;
	Config.CurrentSlot = "B";
	Config.UserIndex = 3;
	const FQVLSlotCatalogue Catalogue(Memory, Config);

	EXPECT_EQ(Catalogue.SortedSlots(), (TArray<FString>{"AB", "A", "B", "Users"}));
	EXPECT_TRUE(Catalogue.SlotFileExists(""));
	EXPECT_TRUE(Catalogue.FullSlotExists("A"));
	EXPECT_FALSE(Catalogue.FullSlotExists("B"));
	EXPECT_FALSE(Catalogue.FullSlotExists(""));
	EXPECT_FALSE(Catalogue.SlotFileExists("../A"));

	for (const char* Refused : {"", "a/b", ".."})
		EXPECT_FALSE(Catalogue.DeleteSlotFiles(Refused, {"A_Journal"})) << Refused;
	EXPECT_EQ(Memory.Files.size(), 11u);
	EXPECT_TRUE(Catalogue.DeleteSlotFiles("A", {"A_Journal"}));
	FQVLStoredFiles Left;
	for (const char* Name : {"AB_Slot", "AB_Level", "A_Slot_Level", "A_bak0_Slot", "B_Slot", "Users_Slot"})
		Left[Name] = TArray<uint8>{1};
	EXPECT_EQ(Memory.Files, Left);
	EXPECT_EQ(Memory.UserIndexes, std::set<int32>{3});
}
