// FFileHelper: whole-file reads and writes. Writes go to a temporary file in the same folder, are synced and then
// renamed over the target, so a crash leaves either the old file or the new one, never a mix.
#pragma once

#include "Core/Array.h"
#include "Core/String.h"

#include <functional>

class FFileHelper
{
public:
	static bool LoadFileToArray(TArray<uint8>& Out, const FString& Path);
	// UTF-8; a leading byte-order mark is dropped.
	static bool LoadFileToString(FString& Out, const FString& Path);
	// Creates missing folders. Fails, leaving the file as it was, when the target is read-only or a write fails.
	static bool SaveArrayToFile(const TArray<uint8>& Bytes, const FString& Path);
	static bool SaveArrayToFile(const uint8* Data, int64 Num, const FString& Path);
	static bool SaveStringToFile(const FString& Text, const FString& Path);

	// Tests only: runs in the writing thread once half of the temporary file is written (given its path).
	static void SetHalfWrittenHookForTest(std::function<void(const FString& TempPath)> Hook);
};
