/*
 * Stores save games by name through one of two backends: files in the project's saved folder, or
 * an in-memory fake that records calls and can be told to fail. Saving, loading, deleting and
 * existence checks pass the name through IsSafeSaveName in both. In the fake, each of these takes
 * the mutex, asks Begin whether it may go ahead, does the work and records the outcome. The module
 * object creates both backends once and keeps the current one in an atomic pointer, so a test can
 * switch between them.
 */
#include "Framework/ConsoleSaveGameSystemFake.h"
#include "Framework/DesktopSaveGameSystem.h"
#include "Framework/PlatformFeaturesModule.h"

#include "Core/FileHelper.h"
#include "Core/FileManager.h"
#include "Core/Log.h"
#include "Core/Paths.h"

DEFINE_LOG_CATEGORY_STATIC(LogSaveGame, Log, All)

bool ISaveGameSystem::IsSafeSaveName(const FString& Name)
{
	// A null character inside the name would end it early wherever it is used as a C string, so
	// the path opened could differ from the name checked here.
	bool bSafe = !Name.IsEmpty() && Name.Str().find('\0') == std::string::npos;
	std::string_view Rest = Name.View();
	// Checks every part between slashes. When no slash is left, substr takes the whole rest, so
	// the last part is checked before the break. "a/b" passes in two rounds; "/a", "a//b" and "a/"
	// fail on an empty part, and "a/../b" fails on its second part.
	while (bSafe)
	{
		const size_t Slash = Rest.find('/');
		const std::string_view Part = Rest.substr(0, Slash);
		bSafe = !Part.empty() && Part != "." && Part != "..";
		if (Slash == std::string_view::npos)
			break;
		Rest.remove_prefix(Slash + 1);
	}
	if (!bSafe)
		UE_LOG(LogSaveGame, Error, "Refusing the save name \"%s\": it must stay inside the save folder", *Name);
	return bSafe;
}

// Desktop

FString FDesktopSaveGameSystem::GetSaveGamePath(const FString& Name)
{
	// A slash in the name selects a subfolder: "slot/a" becomes SaveGames/slot/a.sav. No user
	// appears in the path, so UserIndex makes no difference on desktop and all users share the
	// same saves.
	return FPaths::ProjectSavedDir() + "SaveGames/" + Name + ".sav";
}

bool FDesktopSaveGameSystem::DoesSaveGameExist(const FString& Name, int32 UserIndex)
{
	return IsSafeSaveName(Name) && FPaths::FileExists(GetSaveGamePath(Name));
}

bool FDesktopSaveGameSystem::SaveGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex,
	const TArray<uint8>& Data)
{
	if (!IsSafeSaveName(Name))
		return false;
	// Temporary file, sync, rename: a crash keeps the old save whole. A read-only save is refused.
	return FFileHelper::SaveArrayToFile(Data, GetSaveGamePath(Name));
}

bool FDesktopSaveGameSystem::LoadGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex, TArray<uint8>& Out)
{
	// Emptied before the name check, so a refused name does not leave the caller with old bytes.
	Out.Reset();
	return IsSafeSaveName(Name) && FFileHelper::LoadFileToArray(Out, GetSaveGamePath(Name));
}

bool FDesktopSaveGameSystem::DeleteGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex)
{
	return IsSafeSaveName(Name) && IFileManager::Get().Delete(GetSaveGamePath(Name), true, false);
}

bool FDesktopSaveGameSystem::GetSaveGameNames(TArray<FString>& OutNames, int32 UserIndex)
{
	IFileManager::Get().FindFiles(OutNames, FPaths::ProjectSavedDir() + "SaveGames/*.sav", true, false);
	// Cuts the four characters of ".sav", so "slot1.sav" becomes "slot1", the form that the other
	// calls take.
	for (FString& Name : OutNames)
		Name = Name.LeftChop(4);
	// Finding no saves is not a failure; the caller gets true and an empty list.
	return true;
}

// Console fake

void FConsoleSaveGameSystemFake::Record(ESaveGameCall Call, const FString& Name, int32 UserIndex, bool bSucceeded)
{
	// Takes no lock itself: the calling methods already hold Mutex, and the same goes for Begin.
	Calls.Add(FSaveGameCallRecord{Call, Name, UserIndex, bSucceeded});
}

// On false the failed call has already been recorded, so the caller just returns. On true the
// caller must record the outcome itself, which gives one record per call.
bool FConsoleSaveGameSystemFake::Begin(ESaveGameCall Call, const FString& Name, int32 UserIndex)
{
	for (int32 I = 0; I < Failures.Num(); ++I)
	{
		FPlannedFailure& F = Failures[I];
		// A planned failure with an empty name applies to any save name.
		if (F.Call != Call || (!F.Name.IsEmpty() && !F.Name.Equals(Name)))
			continue;
		// Each matching call uses up one failure: a count of 2 fails two calls and lets the third
		// through. F must not be used after RemoveAt, since it refers to the removed element.
		if (--F.Count <= 0)
			Failures.RemoveAt(I);
		Record(Call, Name, UserIndex, false);
		return false;
	}
	// Planned failures come first, so they also apply to names that would be refused. Listing
	// passes an empty name, which the check would reject, so it is exempt.
	if (Call != ESaveGameCall::GetSaveGameNames && !IsSafeSaveName(Name))
	{
		Record(Call, Name, UserIndex, false);
		return false;
	}
	return true;
}

bool FConsoleSaveGameSystemFake::DoesSaveGameExist(const FString& Name, int32 UserIndex)
{
	std::lock_guard Lock(Mutex);
	if (!Begin(ESaveGameCall::DoesSaveGameExist, Name, UserIndex))
		return false;
	const bool bFound = Saves.count(Name.Str()) != 0;
	Record(ESaveGameCall::DoesSaveGameExist, Name, UserIndex, bFound);
	return bFound;
}

bool FConsoleSaveGameSystemFake::SaveGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex,
	const TArray<uint8>& Data)
{
	std::lock_guard Lock(Mutex);
	if (!Begin(ESaveGameCall::SaveGame, Name, UserIndex))
		return false;
	Saves[Name.Str()] = Data;
	Record(ESaveGameCall::SaveGame, Name, UserIndex, true);
	return true;
}

bool FConsoleSaveGameSystemFake::LoadGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex,
	TArray<uint8>& Out)
{
	std::lock_guard Lock(Mutex);
	Out.Reset();
	if (!Begin(ESaveGameCall::LoadGame, Name, UserIndex))
		return false;
	// A missing save leaves Out empty and is recorded as a failed call.
	const auto It = Saves.find(Name.Str());
	if (It != Saves.end())
		Out = It->second;
	Record(ESaveGameCall::LoadGame, Name, UserIndex, It != Saves.end());
	return It != Saves.end();
}

bool FConsoleSaveGameSystemFake::DeleteGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex)
{
	std::lock_guard Lock(Mutex);
	if (!Begin(ESaveGameCall::DeleteGame, Name, UserIndex))
		return false;
	const bool bErased = Saves.erase(Name.Str()) != 0;
	Record(ESaveGameCall::DeleteGame, Name, UserIndex, bErased);
	return bErased;
}

bool FConsoleSaveGameSystemFake::GetSaveGameNames(TArray<FString>& OutNames, int32 UserIndex)
{
	std::lock_guard Lock(Mutex);
	OutNames.Reset();
	if (!Begin(ESaveGameCall::GetSaveGameNames, FString(), UserIndex))
		return false;
	for (const auto& Pair : Saves)
		OutNames.Add(FString(Pair.first));
	Record(ESaveGameCall::GetSaveGameNames, FString(), UserIndex, true);
	return true;
}

void FConsoleSaveGameSystemFake::FailNextCalls(ESaveGameCall Call, int32 Count, const FString& Name)
{
	std::lock_guard Lock(Mutex);
	// Plans are tried in the order they were added. A count of zero or less adds nothing;
	// otherwise Begin would still fail one call for it.
	if (Count > 0)
		Failures.Add(FPlannedFailure{Call, Name, Count});
}

TArray<FSaveGameCallRecord> FConsoleSaveGameSystemFake::GetCalls() const
{
	std::lock_guard Lock(Mutex);
	// The copy is made under the lock, so the caller can read it while other threads go on making
	// calls.
	return Calls;
}

bool FConsoleSaveGameSystemFake::PeekSave(const FString& Name, TArray<uint8>& Out) const
{
	std::lock_guard Lock(Mutex);
	// Goes around Begin and Record, so a test can look at a save without adding to the call list
	// or using up a planned failure.
	const auto It = Saves.find(Name.Str());
	if (It == Saves.end())
		return false;
	Out = It->second;
	return true;
}

void FConsoleSaveGameSystemFake::Reset()
{
	std::lock_guard Lock(Mutex);
	Saves.clear();
	Calls.Reset();
	Failures.Reset();
}

// Module

IPlatformFeaturesModule::IPlatformFeaturesModule()
	: Desktop(std::make_unique<FDesktopSaveGameSystem>()), ConsoleFake(std::make_unique<FConsoleSaveGameSystemFake>()),
	  Current(Desktop.get())
{
}

IPlatformFeaturesModule& IPlatformFeaturesModule::Get()
{
	// Created on first use, which the language makes thread-safe for a local static. The object is
	// never deleted, so it is still there while other statics are destroyed at exit.
	static IPlatformFeaturesModule* Instance = new IPlatformFeaturesModule();
	return *Instance;
}

void IPlatformFeaturesModule::SetSaveGameBackendForTest(ESaveGameBackend Backend)
{
	// Choosing the fake clears its saves, calls and planned failures, even if it was already
	// current. This happens before the pointer is stored, so the switch exposes an empty fake.
	if (Backend == ESaveGameBackend::ConsoleFake)
		ConsoleFake->Reset();
	// The casts give both branches the interface type; the two backend pointers have no common
	// type of their own.
	Current.store(Backend == ESaveGameBackend::ConsoleFake ? static_cast<ISaveGameSystem*>(ConsoleFake.get())
														   : static_cast<ISaveGameSystem*>(Desktop.get()),
		std::memory_order_release);
}

ESaveGameBackend IPlatformFeaturesModule::GetSaveGameBackend() const
{
	return GetSaveGameSystem() == ConsoleFake.get() ? ESaveGameBackend::ConsoleFake : ESaveGameBackend::Desktop;
}
