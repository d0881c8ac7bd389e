// FConsoleSaveGameSystemFake: a console's save store for tests, in memory. Names are flat (they may contain "/"),
// every call is recorded, and chosen calls can be made to fail.
#pragma once

#include "Framework/SaveGameSystem.h"

#include <map>
#include <mutex>
#include <string>

enum class ESaveGameCall : uint8
{
	DoesSaveGameExist,
	SaveGame,
	LoadGame,
	DeleteGame,
	GetSaveGameNames,
};

struct FSaveGameCallRecord
{
	ESaveGameCall Call;
	FString Name; // empty for GetSaveGameNames
	int32 UserIndex = 0;
	bool bSucceeded = false;
};

class FConsoleSaveGameSystemFake : public ISaveGameSystem
{
public:
	bool DoesSaveGameExist(const FString& Name, int32 UserIndex) override;
	bool SaveGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex, const TArray<uint8>& Data) override;
	bool LoadGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex, TArray<uint8>& Out) override;
	bool DeleteGame(bool bAttemptToUseUI, const FString& Name, int32 UserIndex) override;
	// Every stored name, "/" included, sorted byte-wise.
	bool GetSaveGameNames(TArray<FString>& OutNames, int32 UserIndex) override;

	// The next Count calls of this kind (for this exact name, or any name when empty) fail without effect.
	void FailNextCalls(ESaveGameCall Call, int32 Count = 1, const FString& Name = FString());
	TArray<FSaveGameCallRecord> GetCalls() const;
	// The stored bytes, without recording a call; false when absent.
	bool PeekSave(const FString& Name, TArray<uint8>& Out) const;
	// Forgets saves, calls and planned failures.
	void Reset();

private:
	bool Begin(ESaveGameCall Call, const FString& Name, int32 UserIndex);
	void Record(ESaveGameCall Call, const FString& Name, int32 UserIndex, bool bSucceeded);

	struct FPlannedFailure
	{
		ESaveGameCall Call;
		FString Name;
		int32 Count;
	};
	mutable std::mutex Mutex;
	std::map<std::string, TArray<uint8>> Saves;
	TArray<FSaveGameCallRecord> Calls;
	TArray<FPlannedFailure> Failures;
};
