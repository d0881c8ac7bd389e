// Fuzz target over the readers of mission progress: a whole slot file loaded through LoadMissionsFromSlot, or one
// inner byte array (the mission's, a node's or the companion object's) of an otherwise valid save object loaded
// through LoadMissionsFromObject. Any input must load without a crash, and damaged data must be refused whole
// rather than allocate what its counts announce (run it with a malloc limit).
//
// Input: one selector byte, then the payload. Selector 0: the payload is the slot file. Selector k > 0: the payload
// replaces inner byte array (k - 1) modulo their number.
//
// Seeds: run once with -write_seeds=DIR to write the slot file and every inner array as saved by the public API.
#include "Core/Paths.h"
#include "Engine/Engine.h"
#include "Engine/World.h"
#include "Framework/ConsoleSaveGameSystemFake.h"
#include "Framework/PlatformFeaturesModule.h"
#include "GameFramework/PlayerController.h"
#include "MOTestSupport/MissionBuilder.h"
#include "MissionSaveGame.h"
#include "UObject/GarbageCollection.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace
{
const FString SlotName = "Fuzz_Missions";
std::string ProjectDir;
UMOMissionsManager* Manager = nullptr;
UMissionSaveGame* Good = nullptr;
UMissionSaveGame* Trial = nullptr;
int32 Runs = 0;

void RemoveProjectDir()
{
	std::error_code Ignored;
	std::filesystem::remove_all(ProjectDir, Ignored);
}

// The inner byte arrays of the first entry, in a fixed order.
TArray<TArray<uint8>*> InnerArrays(FMissionSavegameData& Data)
{
	TArray<TArray<uint8>*> Out;
	for (FMissionData& Entry : Data.MissionDatas)
	{
		Out.Add(&Entry.MissionData);
		Out.Add(&Entry.ReferencedMissionObjectData);
		for (FNodeSaveData& Node : Entry.SavedNodeDatas)
			Out.Add(&Node.NodeData);
	}
	return Out;
}

void WriteSeed(const std::string& Dir, const std::string& Name, uint8 Selector, const TArray<uint8>& Payload)
{
	std::ofstream Out(Dir + "/" + Name, std::ios::binary);
	Out.put(char(Selector));
	Out.write(reinterpret_cast<const char*>(Payload.GetData()), Payload.Num());
}

int WriteSeeds(const std::string& Dir)
{
	std::filesystem::create_directories(Dir);
	TArray<uint8> Slot;
	if (!IPlatformFeaturesModule::Get().GetSaveGameSystem()->LoadGame(false, SlotName, 0, Slot))
		return 1;
	WriteSeed(Dir, "slot", 0, Slot);
	FMissionSavegameData Data = Good->SaveData;
	TArray<TArray<uint8>*> Arrays = InnerArrays(Data);
	for (int32 I = 0; I < Arrays.Num(); ++I)
		WriteSeed(Dir, "inner" + std::to_string(I), uint8(I + 1), *Arrays[I]);
	return 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv)
{
	std::string Template = (std::filesystem::temp_directory_path() / "dormik-missions-fuzz-XXXXXX").string();
	if (!::mkdtemp(Template.data()))
		std::abort();
	ProjectDir = Template;
	std::atexit(RemoveProjectDir);
	std::filesystem::create_directories(ProjectDir + "/Config");
	std::filesystem::create_directories(ProjectDir + "/Saved");
	FPaths::SetProjectDir(FString(ProjectDir + "/"));
	// Slots live in the in-memory store, so runs touch no disk.
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);

	UEngine::CreateEngine();
	UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, "FuzzMap");
	World->InitializeActorsForPlay();
	World->BeginPlay();
	World->SpawnActor<APlayerController>();
	AActor* Owner = World->SpawnActor(AActor::StaticClass());
	Manager = NewObject<UMOMissionsManager>(Owner, FName("Missions"));
	Manager->RegisterComponent();
	UMission* Mission = FMissionBuilder("M_Fuzz")
	                        .Graph("Root(act: A1) -> A:obj(GoalA x3, done: DA) -> Join -> Won:end(success)")
	                        .Graph("Root -> B:obj(GoalB) -> Join")
	                        .Companion("R")
	                        .CompanionVariable("Score", true)
	                        .ObjectiveVariable("Hits", true)
	                        .Build();
	Manager->StartMission(Mission, "Run1");
	Manager->CompleteObjective("GoalA");
	Manager->CompleteObjective("GoalB");
	Manager->StartMission(Mission, "Run2");
	Manager->SaveMissionsToSlot(SlotName, 0);
	Good = Cast<UMissionSaveGame>(Manager->GetSavegameMissionsObject());
	Good->AddToRoot();
	Trial = NewObject<UMissionSaveGame>(GetTransientPackage());
	Trial->AddToRoot();

	for (int I = 1; I < *Argc; ++I)
		if (std::strncmp((*Argv)[I], "-write_seeds=", 13) == 0)
			std::exit(WriteSeeds((*Argv)[I] + 13));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size == 0)
		return 0;
	// Every run starts from the same progress, so an input loads the same way each time.
	Manager->RestoreFromSaveGame(Good);
	TArray<uint8> Payload(Data + 1, Data + Size);
	if (Data[0] == 0)
	{
		// Reset: the store records every call.
		IPlatformFeaturesModule::Get().GetConsoleSaveGameFake().Reset();
		IPlatformFeaturesModule::Get().GetConsoleSaveGameFake().SaveGame(false, "Fuzz_Input", 0, Payload);
		Manager->LoadMissionsFromSlot("Fuzz_Input", 0);
	}
	else
	{
		Trial->SaveData = Good->SaveData;
		TArray<TArray<uint8>*> Arrays = InnerArrays(Trial->SaveData);
		*Arrays[(Data[0] - 1) % Arrays.Num()] = Payload;
		Manager->LoadMissionsFromObject(Trial);
	}
	// Dropped copies and scratch objects go now and then.
	if (++Runs % 256 == 0)
		CollectGarbage();
	return 0;
}
