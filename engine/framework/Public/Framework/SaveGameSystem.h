// ISaveGameSystem: the platform's store for save games, a byte buffer per save name. Bytes stored by SaveGame come
// back unchanged from LoadGame.
#pragma once

#include "Core/Array.h"
#include "Core/String.h"

class ISaveGameSystem
{
public:
	virtual ~ISaveGameSystem() = default;

	virtual bool DoesSaveGameExist(const FString& Name, int32 UserIndex) = 0;
	virtual bool SaveGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex, const TArray<uint8>& Data) = 0;
	// Out is empty when the answer is false.
	virtual bool LoadGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex, TArray<uint8>& Out) = 0;
	virtual bool DeleteGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex) = 0;
	virtual bool GetSaveGameNames(TArray<FString>& OutNames, int32 UserIndex) = 0;

	// Save names are "/"-separated paths inside the store. Empty names, empty components, "." and ".." components
	// and NUL bytes are refused (and logged as errors), so no name can reach outside the store.
	static bool IsSafeSaveName(const FString& Name);
};
