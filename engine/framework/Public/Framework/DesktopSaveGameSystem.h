// FDesktopSaveGameSystem: save games as files "<ProjectSavedDir>SaveGames/<Name>.sav"; "/" in a name makes
// sub-folders and the user index is ignored. A write replaces the file only once the new bytes are fully on disk,
// and a read-only file is never replaced or deleted.
#pragma once

#include "Framework/SaveGameSystem.h"

class FDesktopSaveGameSystem : public ISaveGameSystem
{
public:
	bool DoesSaveGameExist(const FString& Name, int32 UserIndex) override;
	bool SaveGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex, const TArray<uint8>& Data) override;
	bool LoadGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex, TArray<uint8>& Out) override;
	bool DeleteGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex) override;
	// The top-level ".sav" names, without the extension, sorted byte-wise; saves in sub-folders are not listed.
	bool GetSaveGameNames(TArray<FString>& OutNames, int32 UserIndex) override;

	static FString GetSaveGamePath(const FString& Name);
};
