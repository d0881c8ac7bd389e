// FTestProjectFolder: a fresh project folder (with Config/ and Saved/) under /tmp for one test. It is the project's
// folder while it lives and is removed afterwards, together with the config cached from it.
#pragma once

#include "Core/Array.h"
#include "Core/Map.h"
#include "Core/String.h"

// Every file and folder under a root: relative paths ("a/b.txt", folders as "a/") with the files' bytes, sorted
// byte-wise.
struct FFolderSnapshot
{
	struct FEntry
	{
		FString Path;
		TArray<uint8> Bytes;
	};
	TArray<FEntry> Entries;

	// Human-readable differences ("added x", "removed y", "changed z"), empty when equal. Paths compare exactly.
	FString Diff(const FFolderSnapshot& Other) const;
	friend bool operator==(const FFolderSnapshot& A, const FFolderSnapshot& B) { return A.Diff(B).IsEmpty(); }
};

class FTestProjectFolder
{
public:
	FTestProjectFolder();
	~FTestProjectFolder();
	FTestProjectFolder(const FTestProjectFolder&) = delete;
	FTestProjectFolder& operator=(const FTestProjectFolder&) = delete;

	// The folder with a trailing "/"; empty when it could not be made (the constructor then fails the test).
	const FString& GetDir() const { return Dir; }

	// Writes a file at a path relative to the folder, creating folders; false on failure.
	bool WriteFile(const FString& RelativePath, const FString& Text) const;
	bool WriteDefaultEngineIni(const FString& Text) const { return WriteFile("Config/DefaultEngine.ini", Text); }
	bool WriteDefaultGameIni(const FString& Text) const { return WriteFile("Config/DefaultGame.ini", Text); }

	// The tree under the folder, leaving out everything whose relative path starts with one of the prefixes
	// (e.g. "Saved/SaveGames/").
	FFolderSnapshot Snapshot(const TArray<FString>& ExcludedPrefixes = {}) const;
	static FFolderSnapshot SnapshotOf(const FString& Root, const TArray<FString>& ExcludedPrefixes = {});

private:
	FString Dir;
	FString PreviousProjectDir;
};
