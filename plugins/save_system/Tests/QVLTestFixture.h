// A project folder, a game instance with its save subsystem, and the settings tests change, put back afterwards.
#pragma once

#include "Core/FileHelper.h"
#include "Core/Paths.h"
#include "Engine/GameInstance.h"
#include "Engine/ScopedSettingsOverride.h"
#include "Framework/ConsoleSaveGameSystemFake.h"
#include "Framework/PlatformFeaturesModule.h"
#include "QVLObject.h"
#include "QVLPluginSettings.h"
#include "Testing/TestProjectFolder.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

class FQVLTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::Desktop);
		IPlatformFeaturesModule::Get().GetConsoleSaveGameFake().Reset();
	}
	void TearDown() override
	{
		// The game stops before the backend changes, so anything its shutdown stores or reads
		// still meets the store the test used.
		StopGame();
		IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::Desktop);
	}

	// The console method runs on the console store fake.
	void UseConsole()
	{
		Settings()->FileSaveMethod = FM_Console;
		IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	}
	static FConsoleSaveGameSystemFake& Fake() { return IPlatformFeaturesModule::Get().GetConsoleSaveGameFake(); }
	// The class default object itself, not a copy: a change is seen at once by all code that reads
	// these settings, and lasts until SettingsScope puts it back.
	static UQVLPluginSettings* Settings() { return GetMutableDefault<UQVLPluginSettings>(); }

	UQVLObject* StartGame()
	{
		// A second call ends the former game first, so one test can play several sessions over the
		// same stored files. Pointers to the earlier Save are stale from here on.
		StopGame();
		GameInstance = NewObject<UGameInstance>(GetTransientPackage());
		GameInstance->AddToRoot();
		GameInstance->Init();
		return Save = GameInstance->GetSubsystem<UQVLObject>();
	}
	void StopGame()
	{
		// Lets TearDown and StartGame call this when no game was started, or when the test has
		// already stopped it.
		if (!GameInstance)
			return;
		GameInstance->Shutdown();
		GameInstance->RemoveFromRoot();
		GameInstance = nullptr;
		Save = nullptr;
	}

	// Stored bytes of a save name, whichever store is in use.
	static TArray<uint8> Stored(const FString& SaveName)
	{
		TArray<uint8> Bytes;
		// Reads the fake or the file directly instead of going through the save-game system, so a
		// test compares what was really stored.
		if (IPlatformFeaturesModule::Get().GetSaveGameBackend() == ESaveGameBackend::ConsoleFake)
			Fake().PeekSave(SaveName, Bytes);
		else
			FFileHelper::LoadFileToArray(Bytes, UQVLObject::GetSaveFilePath(SaveName));
		return Bytes;
	}
	static bool Exists(const FString& SaveName)
	{
		return IPlatformFeaturesModule::Get().GetSaveGameSystem()->DoesSaveGameExist(SaveName, 0);
	}
	static bool Put(const FString& SaveName, const TArray<uint8>& Bytes)
	{
		return IPlatformFeaturesModule::Get().GetSaveGameSystem()->SaveGame(false, SaveName, 0, Bytes);
	}
	static bool WriteUserConfig(const FString& Text)
	{
		return FFileHelper::SaveStringToFile(Text, UQVLObject::GetUserConfigFile());
	}

	// Declared first and so destroyed last: the folder is there for as long as the settings scope
	// and the test need it.
	FTestProjectFolder Project;
	TScopedSettingsOverride<UQVLPluginSettings> SettingsScope;
	UGameInstance* GameInstance = nullptr;
	UQVLObject* Save = nullptr;
};
