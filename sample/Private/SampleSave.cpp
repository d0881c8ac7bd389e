#include "SampleSave.h"
#include "SampleWorld.h"

#include "Core/FileManager.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "EngineUtils.h"
#include "GameFramework/PlayerState.h"
#include "QVLObject.h"
#include "QVLRestoreAction.h"
#include "QVLSaveGames.h"
#include "UObject/GarbageCollection.h"

#include <cstdio>

namespace
{
const char* const SlotName = "Sample";
constexpr float FrameTime = 1.0f / 60.0f;

// Plays the world's frames with the player turning right.
void Play(UEngine* Engine, FSampleWorld& Sample, int32 Frames)
{
	for (int32 Frame = 0; Frame < Frames; ++Frame)
	{
		if (Sample.Player)
			Sample.Player->AddYawInput(0.5f);
		Engine->Tick(FrameTime);
	}
}

// A small picture of the moment: a sky gradient with a bright band for each turbine.
UTextureRenderTarget2D* DrawThumbnail(const FSampleWorld& Sample)
{
	UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(GetTransientPackage());
	Target->InitAutoFormat(64, 36);
	for (int32 Y = 0; Y < 36; ++Y)
		for (int32 X = 0; X < 64; ++X)
		{
			uint8* P = Target->GetPixels().GetPixel(X, Y);
			const bool bTurbine = X % 13 == 6 && X / 13 < Sample.Turbines.Num() && Y > 12;
			P[0] = bTurbine ? 240 : uint8(40 + Y * 3);
			P[1] = bTurbine ? 240 : uint8(90 + Y * 2);
			P[2] = bTurbine ? 240 : 200;
			P[3] = 255;
		}
	return Target;
}

int64 FileSize(UQVLObject* Save, const char* Kind)
{
	return IFileManager::Get().FileSize(*UQVLObject::GetSaveFilePath(Save->MakeSlotFileName(SlotName, Kind)));
}

bool SaveSession(UEngine* Engine, UGameInstance* GameInstance)
{
	UQVLObject* Save = GameInstance->GetSubsystem<UQVLObject>();
	FSampleWorld Sample = OpenSampleWorld(GameInstance, true);
	if (!Save || !Sample.Player)
		return false;
	for (int32 I = 0; I < Sample.Turbines.Num(); ++I)
		Sample.Turbines[I]->Power = 10 * (I + 1);
	Sample.GameMode->Round = 3;
	Sample.Player->Credits = 250;
	if (APlayerState* State = Sample.Player->PlayerState)
		State->SetPlayerName("Pilot");
	if (APawn* Pawn = Sample.Player->GetPawn())
	{
		Pawn->SetActorLocation(FVector(120, 40, 0));
		static_cast<ASamplePawn*>(Pawn)->Health = 87;
	}
	Play(Engine, Sample, 120);

	bool bOk = Save->SetCurrentSaveGameName(SlotName);
	Save->PrepareActors(QVL_DataPlayer | QVL_DataLevel, CT_Save, PT_Default);
	bOk = bOk && Save->SavePlayerActors(Sample.Player, Save->MakeSlotFileName(FString(), "Player"));
	bOk = bOk && Save->SaveLevelActors(false);
	bOk = bOk && Save->WriteSlotInfo(SlotName);
	bOk = bOk && Save->ExportSaveThumbnail(DrawThumbnail(Sample), SlotName);
	std::printf("  saved slot \"%s\" after 120 frames: %d turbines, player yaw %.1f; files: level %lld bytes, player "
	            "%lld bytes, thumbnail %lld bytes (%s)\n",
	            SlotName, Sample.Turbines.Num(), Sample.Player->GetControlRotation().Yaw,
	            (long long)FileSize(Save, "Level"), (long long)FileSize(Save, "Player"),
	            (long long)IFileManager::Get().FileSize(*Save->GetThumbnailPath(SlotName)), bOk ? "ok" : "failed");
	CloseSampleWorld(Sample);
	return bOk;
}

// The steps of a level and player load, called directly: the player, the level file, the game mode, then the actors.
bool LoadSession(UEngine* Engine, UGameInstance* GameInstance)
{
	UQVLObject* Save = GameInstance->GetSubsystem<UQVLObject>();
	FSampleWorld Sample = OpenSampleWorld(GameInstance, false);
	if (!Save || !Sample.Player)
		return false;
	std::printf("  fresh game: slot \"%s\" is current, slots on disk: %s; the world has %d turbines\n",
	            *Save->GetCurrentSaveGameName(), *FString::Join(Save->GetSortedSaveSlots(), ", "),
	            Sample.Turbines.Num());

	Save->PrepareActors(QVL_DataPlayer | QVL_DataLevel, CT_Load, PT_FullReload);
	const bool bPlayer = Save->LoadPlayerFile();
	if (bPlayer)
		Save->RestorePlayer(Sample.Player);
	const bool bLevel = Save->LoadLevelFile();
	if (bLevel && !Save->SavedGameMode.Data.IsEmpty())
		Save->LoadActorData(Sample.GameMode, Save->SavedGameMode);
	Save->SavedActorsPruned = Save->SavedActors;
	UQVLRestoreAction* Action = NewObject<UQVLRestoreAction>(GetTransientPackage());
	Action->RegisterWithGameInstance(GameInstance);
	Action->QVL = Save;
	Action->bIsActive = true;
	// The default load method restores every record at once and finishes the action before it returns.
	Save->DispatchActorRestore(Action);

	std::printf("  loaded player file (%s) and level file (%s); game mode round %d\n", bPlayer ? "ok" : "failed",
	            bLevel ? "ok" : "failed", Sample.GameMode->Round);
	const APawn* Pawn = Sample.Player->GetPawn();
	std::printf("  player %s: credits %d, yaw %.1f; pawn %s: health %d at (%.0f, %.0f, %.0f)\n",
	            *Sample.Player->GetName(), Sample.Player->Credits, Sample.Player->GetControlRotation().Yaw,
	            Pawn ? *Pawn->GetName() : "none", Pawn ? static_cast<const ASamplePawn*>(Pawn)->Health : 0,
	            Pawn ? Pawn->GetActorLocation().X : 0.0, Pawn ? Pawn->GetActorLocation().Y : 0.0,
	            Pawn ? Pawn->GetActorLocation().Z : 0.0);
	std::printf("  %d actors restored:\n", Save->RealLoadedActors.Num());
	for (const TSoftObjectPtr<AActor>& Soft : Save->RealLoadedActors)
		if (const ASampleTurbine* Turbine = dynamic_cast<const ASampleTurbine*>(Soft.Get()))
			std::printf("    %s: power %d, rotor at %.1f degrees, at x %.0f\n", *Turbine->GetName(), Turbine->Power,
			            Turbine->Rotor ? Turbine->Rotor->Angle : 0.0, Turbine->GetActorLocation().X);
		else if (const AActor* Actor = Soft.Get())
			std::printf("    %s\n", *Actor->GetName());

	const UTexture2D* Thumbnail = Save->ImportSaveThumbnail(SlotName);
	const UQVLInfoSaveGame* Info = Save->GetSlotInfo(SlotName);
	std::printf("  thumbnail: %s\n",
	            Thumbnail ? *FString::Printf("%d x %d pixels", Thumbnail->GetSizeX(), Thumbnail->GetSizeY()) : "none");
	if (Info)
		std::printf("  slot information: name \"%s\", level %s, players [%s], saved %s\n", *Info->SlotInfo.Name,
		            *Info->SlotInfo.Level.ToString(), *FString::Join(Info->SlotInfo.Players, ", "),
		            *Info->SlotInfo.TimeStamp.ToString());
	const bool bOk = bPlayer && bLevel && !Action->bIsActive && Thumbnail && Info;
	CloseSampleWorld(Sample);
	return bOk;
}
} // namespace

bool RunSampleSave()
{
	UEngine* Engine = UEngine::CreateEngine();
	bool bOk = true;
	// Two game instances: the second knows only what the first left on disk.
	for (const bool bLoad : {false, true})
	{
		UGameInstance* GameInstance = NewObject<UGameInstance>(GetTransientPackage());
		GameInstance->AddToRoot();
		GameInstance->Init();
		bOk = (bLoad ? LoadSession(Engine, GameInstance) : SaveSession(Engine, GameInstance)) && bOk;
		GameInstance->Shutdown();
		GameInstance->RemoveFromRoot();
		CollectGarbage();
		if (!bOk)
			break;
	}
	UEngine::ShutdownEngine();
	CollectGarbage();
	return bOk;
}
