// The file check and the wait: one file per frame for the check, one poll per frame for the wait.
#include "Core/MemoryReader.h"
#include "Engine/World.h"
#include "Framework/PlatformFeaturesModule.h"
#include "QVLAsyncActions.h"
#include "QVLFileStore.h"
#include "QVLFunctionLibrary.h"
#include "TimerManager.h"
#include "UObject/Package.h"

IMPLEMENT_CLASS(UQVLAsyncCheck, Quorvel)
IMPLEMENT_CLASS(UQVLAsyncWait, Quorvel)

// Reading a file for the check

bool UQVLObject::ReadStoredFile(const FString& SaveName, TArray<uint8>& Raw) const
{
	return GetFileStore().ReadFile(SaveName, Raw);
}

// Reads the whole file into memory and walks it in stored order: header, body, then the version
// trailer. Nothing marks where a part ends except reading it, so each body type must be read
// exactly as it was written for the trailer to be found.
bool UQVLObject::CheckSaveFile(EDataLoadType DataType, const FString& SaveName, bool bCompareGameVersion)
{
	if (!IsValidSaveFile(SaveName))
		return false;
	TArray<uint8> Raw;
	if (!ReadStoredFile(SaveName, Raw))
		return false;
	// Everything is parsed into scratch records: the check never changes what is held for restoring.
	FMemoryReader Reader(Raw, true);
	ReadFileHeader(Reader);
	const bool bStacked = IsNormalMultiLevelSave();
	switch (DataType)
	{
	case DATA_Object:
	{
		// Only the byte array is read, not the object inside it, so this proves the array is whole
		// without creating or changing an object.
		TArray<uint8> Bytes;
		Reader << Bytes;
		break;
	}
	case DATA_Level:
		// The expected layout comes from the multi-level setting in force now, for level and
		// player files alike.
		if (bStacked)
		{
			FLevelStackArchive Stack;
			Reader << Stack;
		}
		else
		{
			FLevelArchive Archive;
			Reader << Archive;
		}
		break;
	case DATA_Player:
		if (bStacked)
		{
			FPlayerStackArchive Stack;
			Reader << Stack;
		}
		else
		{
			FPlayerArchive Archive;
			Reader << Archive;
		}
		break;
	// An unknown data type has no body layout to read, so it fails before the trailer.
	default:
		return false;
	}
	// The trailer must be there whole and end the file: a body that runs short or long fails.
	FString Plugin, Game;
	// In a 1000-byte file, a trailer that ends at byte 990 leaves Tell() at 990 and the check
	// fails, even though no read went wrong.
	Reader << Plugin << Game;
	if (Reader.IsError() || Reader.Tell() != Reader.TotalSize())
		return false;
	// Set only once the file has parsed whole, but before the game versions are compared, so a
	// file refused for its version still leaves its versions here.
	LoadedPluginVersion = Plugin;
	LoadedGameVersion = Game;
	// Without the compare flag a whole file is enough. With it the game version must match apart
	// from case: "1.0b" equals "1.0B", but not "1.0".
	return !bCompareGameVersion || Game.Equals(MakeSaveVersionInfo().GameVersion, ESearchCase::IgnoreCase);
}

// The check

void UQVLAsyncCheck::RegisterReflection(TClassBuilder<UQVLAsyncCheck>& B)
{
	B.Property("OnCompleted", &ThisClass::OnCompleted, CPF_BlueprintVisible);
	B.Property("OnFailed", &ThisClass::OnFailed, CPF_BlueprintVisible);
	B.Property("QVL", &ThisClass::QVL);
	B.Function("CheckSaveFiles", &UQVLAsyncCheck::CheckSaveFiles, FUNC_BlueprintCallable | FUNC_Static,
	           {"WorldContextObject", "CheckType", "CustomSaveName", "bCompareGameVersion"});
}

// Runs the given step on the next tick. With the subsystem or its timer manager gone nothing is
// scheduled, and the chain stops there.
template <typename F>
void UQVLAsyncCheck::Next(F Method)
{
	if (UQVLObject* Save = QVL.Get())
		if (FTimerManager* Timers = Save->GetActionTimerManager())
			Timers->SetTimerForNextTick(this, Method);
}

// Returns null while a save or load runs, so the files are not read while they may be half
// written. Otherwise the action is only prepared here; Activate starts the chain.
UQVLAsyncCheck* UQVLAsyncCheck::CheckSaveFiles(UObject* WorldContextObject, ESaveFileCheckType CheckType,
                                               const FString& CustomSaveName, bool bCompareGameVersion)
{
	UQVLObject* Save = UQVLFunctionLibrary::GetSubsystemFromContext(WorldContextObject);
	if (!Save || Save->IsAsyncActionRunning(Save->GetWorld(), MODE_All, CT_Both))
		return nullptr;
	UQVLAsyncCheck* Action = NewObject<UQVLAsyncCheck>(GetTransientPackage());
	Action->QVL = Save;
	Action->CheckType = CheckType;
	Action->CustomSaveName = CustomSaveName;
	Action->bCompareGameVersion = bCompareGameVersion;
	// The registration keeps the action alive across frames until SetReadyToDestroy; the transient
	// package alone would not stop garbage collection.
	Action->RegisterWithGameInstance(Save->GetGameInstance());
	return Action;
}

void UQVLAsyncCheck::Activate()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	// Captured once, so every step checks the same slot even if the current slot changes between
	// frames.
	Names = Save->CaptureSaveNames();
	// Listed so that shutdown stops it; a check does not count as a running operation.
	Save->AddActiveAction(this);
	Next(&UQVLAsyncCheck::StartCheck);
}

void UQVLAsyncCheck::StartCheck()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	// The custom types check one file and finish. The others check the slot information first,
	// then stop for CheckForSlotOnly or go on to the player file and the level file.
	switch (CheckType)
	{
	case CheckForCustom:
		Next(&UQVLAsyncCheck::CheckCustomFileStep);
		return;
	case CheckForCustomSlot:
		Next(&UQVLAsyncCheck::CheckCustomSlotFileStep);
		return;
	default:
		bCheckPassed = Save->CheckSaveFile(DATA_Object, Save->MakeSlotFileNameFor(Names, "Slot"), bCompareGameVersion);
		Next(CheckType == CheckForSlotOnly ? &UQVLAsyncCheck::FinishCheck : &UQVLAsyncCheck::CheckPlayerFileStep);
	}
}

void UQVLAsyncCheck::CheckCustomFileStep()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	// Through the name rule: a refused name fails the check instead of reaching outside the save folder.
	const FString SaveName = Save->MakeCustomFileName(false, Names.Slot, CustomSaveName);
	bCheckPassed = !SaveName.IsEmpty() && Save->CheckSaveFile(DATA_Object, SaveName, bCompareGameVersion);
	Next(&UQVLAsyncCheck::FinishCheck);
}

// Works like CheckCustomFileStep, except that the name is built with the slot when the captured
// slot name is not empty.
void UQVLAsyncCheck::CheckCustomSlotFileStep()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	const FString SaveName = Save->MakeCustomFileName(!Names.Slot.IsEmpty(), Names.Slot, CustomSaveName);
	bCheckPassed = !SaveName.IsEmpty() && Save->CheckSaveFile(DATA_Object, SaveName, bCompareGameVersion);
	Next(&UQVLAsyncCheck::FinishCheck);
}

void UQVLAsyncCheck::CheckPlayerFileStep()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	// The game check passes with good slot information and at least one of the player and level files, each
	// that exists being good.
	const FString SaveName = Save->MakeSlotFileNameFor(Names, "Player");
	if (Save->DoesSlotFileExist(Names.Slot) && !SaveName.IsEmpty() &&
	    IPlatformFeaturesModule::Get().GetSaveGameSystem()->DoesSaveGameExist(SaveName, Save->UserIndex))
	{
		// Records that the file exists, not that it is good. The next line skips the parse when an
		// earlier file has already failed, and that failure stands to the end.
		bAnyGameFile = true;
		bCheckPassed = bCheckPassed && Save->CheckSaveFile(DATA_Player, SaveName, bCompareGameVersion);
	}
	Next(&UQVLAsyncCheck::CheckLevelFileStep);
}

void UQVLAsyncCheck::CheckLevelFileStep()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	const FString SaveName = Save->MakeSlotFileNameFor(Names, "Level");
	if (!SaveName.IsEmpty() &&
	    IPlatformFeaturesModule::Get().GetSaveGameSystem()->DoesSaveGameExist(SaveName, Save->UserIndex))
	{
		bAnyGameFile = true;
		bCheckPassed = bCheckPassed && Save->CheckSaveFile(DATA_Level, SaveName, bCompareGameVersion);
	}
	// Good slot information with neither a player nor a level file ends here as a failure.
	bCheckPassed = bCheckPassed && bAnyGameFile;
	Next(&UQVLAsyncCheck::FinishCheck);
}

void UQVLAsyncCheck::FinishCheck()
{
	if (bEnded)
		return;
	// Set before the broadcast, so a listener that leads back here cannot finish the check twice.
	// The action has also left the active list by then.
	bEnded = true;
	if (UQVLObject* Save = QVL.Get())
		Save->RemoveActiveAction(this);
	SetReadyToDestroy();
	if (bCheckPassed)
		OnCompleted.Broadcast();
	else
		OnFailed.Broadcast();
}

// The wait

void UQVLAsyncWait::RegisterReflection(TClassBuilder<UQVLAsyncWait>& B)
{
	B.Property("OnCompleted", &ThisClass::OnCompleted, CPF_BlueprintVisible);
	B.Property("QVL", &ThisClass::QVL);
	B.Function("AsyncWaitForOperation", &UQVLAsyncWait::AsyncWaitForOperation, FUNC_BlueprintCallable | FUNC_Static,
	           {"WorldContextObject", "CheckType"});
}

// Unlike the check, this may be started while an operation runs, since that is what it waits for.
// CheckType selects which operations count.
UQVLAsyncWait* UQVLAsyncWait::AsyncWaitForOperation(UObject* WorldContextObject, EAsyncCheckType CheckType)
{
	UQVLObject* Save = UQVLFunctionLibrary::GetSubsystemFromContext(WorldContextObject);
	if (!Save)
		return nullptr;
	UQVLAsyncWait* Action = NewObject<UQVLAsyncWait>(GetTransientPackage());
	Action->QVL = Save;
	Action->CheckType = CheckType;
	Action->RegisterWithGameInstance(Save->GetGameInstance());
	return Action;
}

void UQVLAsyncWait::Activate()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	Save->AddActiveAction(this);
	Poll();
	// The timeout is optional: a delay of zero or less sets no timer, and the wait then ends only
	// through polling.
	const float Delay = UQVLPluginSettings::Get()->AsyncWaitDelay;
	if (!bEnded && Delay > 0.0f)
		if (FTimerManager* Timers = Save->GetActionTimerManager())
			Timers->SetTimer(TimeoutHandle, this, &UQVLAsyncWait::OnWaitTimeout, Delay, false);
}

void UQVLAsyncWait::Poll()
{
	if (bEnded)
		return;
	UQVLObject* Save = QVL.Get();
	// With the subsystem gone there is no timer manager to schedule FinishWait, so the wait
	// completes on the spot.
	if (!Save)
	{
		bEnded = true;
		OnCompleted.Broadcast();
		SetReadyToDestroy();
		return;
	}
	FTimerManager* Timers = Save->GetActionTimerManager();
	if (!Timers)
		return;
	if (Save->IsAsyncActionRunning(Save->GetWorld(), MODE_All, CheckType))
	{
		// Having seen an operation run, the wait may end at the first idle poll. Busy on ticks 1
		// to 3 and idle on tick 4, it finishes on tick 5.
		bDone = true;
		Timers->SetTimerForNextTick(this, &UQVLAsyncWait::Poll);
		return;
	}
	// IdlePolls grows only while the current slot has no file, and the sixth such poll gives up.
	// With a slot file present, idle polls are not counted and polling goes on until an operation
	// has been seen or the timeout comes.
	if (!Save->DoesSlotFileExist(Save->GetCurrentSaveGameName()) && ++IdlePolls > 5)
		bDone = true;
	Timers->SetTimerForNextTick(this, bDone ? &UQVLAsyncWait::FinishWait : &UQVLAsyncWait::Poll);
}

void UQVLAsyncWait::FinishWait()
{
	if (bEnded)
		return;
	bEnded = true;
	if (UQVLObject* Save = QVL.Get())
	{
		Save->RemoveActiveAction(this);
		// Cancels both the timeout and a poll still waiting for its tick, so neither calls into an
		// action that has finished.
		if (FTimerManager* Timers = Save->GetActionTimerManager())
			Timers->ClearAllTimersForObject(this);
	}
	TimeoutHandle = FTimerHandle();
	OnCompleted.Broadcast();
	SetReadyToDestroy();
}
