/*
 * Gives a test its own project folder by pointing the global project path at a temporary
 * directory, and compares folder trees. SnapshotOf reads a tree into a sorted list, and Diff
 * relies on that order. An empty Dir marks a folder that was never made.
 */
#include "Testing/TestProjectFolder.h"

#include "Core/ConfigCacheIni.h"
#include "Core/FileHelper.h"
#include "Core/FileManager.h"
#include "Core/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Merges the two sorted lists in one pass, with a list that has run out counting as the greater.
// From {a, b} to {b, c}: "removed a", then b is compared by bytes, then "added c".
FString FFolderSnapshot::Diff(const FFolderSnapshot& Other) const
{
	FString Out;
	int32 I = 0, J = 0;
	while (I < Entries.Num() || J < Other.Entries.Num())
	{
		const int Order = I == Entries.Num()			 ? 1
			: J == Other.Entries.Num()					 ? -1
			: Entries[I].Path.Str().compare(Other.Entries[J].Path.Str());
		if (Order < 0)
			Out += "removed " + Entries[I++].Path + "\n";
		else if (Order > 0)
			Out += "added " + Other.Entries[J++].Path + "\n";
		else
		{
			if (!(Entries[I].Bytes == Other.Entries[J].Bytes))
				Out += "changed " + Entries[I].Path + "\n";
			++I;
			++J;
		}
	}
	return Out;
}

FTestProjectFolder::FTestProjectFolder()
{
	std::string Template = "/tmp/dormik-project-XXXXXX";
	// mkdtemp replaces the X characters in place, so it needs a writable buffer, and Template then
	// holds the real path.
	if (!::mkdtemp(Template.data()))
	{
		ADD_FAILURE() << "could not make a temporary project folder";
		return;
	}
	Dir = FString(Template) + "/";
	IFileManager::Get().MakeDirectory(Dir + "Config");
	IFileManager::Get().MakeDirectory(Dir + "Saved");
	PreviousProjectDir = FPaths::ProjectDir();
	FPaths::SetProjectDir(Dir);
	FPaths::SetEngineDir(FString());
	// Config cached from the previous project would otherwise still answer reads.
	FConfigCacheIni::Get().UnloadAll();
}

FTestProjectFolder::~FTestProjectFolder()
{
	if (Dir.IsEmpty())
		return;
	FConfigCacheIni::Get().UnloadAll();
	FPaths::SetProjectDir(PreviousProjectDir);
	FPaths::SetEngineDir(FString());
	IFileManager::Get().DeleteDirectory(Dir.LeftChop(1), false, true);
}

bool FTestProjectFolder::WriteFile(const FString& RelativePath, const FString& Text) const
{
	return !Dir.IsEmpty() && FFileHelper::SaveStringToFile(Text, FPaths::Combine(Dir, RelativePath));
}

FFolderSnapshot FTestProjectFolder::Snapshot(const TArray<FString>& ExcludedPrefixes) const
{
	return SnapshotOf(Dir, ExcludedPrefixes);
}

FFolderSnapshot FTestProjectFolder::SnapshotOf(const FString& Root, const TArray<FString>& ExcludedPrefixes)
{
	FFolderSnapshot Snapshot;
	FString Base = Root;
	// Trailing slashes go so that the offset below fits: base "/tmp/p" and path "/tmp/p/Config"
	// leave "Config".
	while (Base.Len() > 1 && Base.EndsWith("/"))
		Base = Base.LeftChop(1);
	TArray<FString> Paths;
	IFileManager::Get().FindFilesRecursive(Paths, Base, "*", true, true);
	for (const FString& Full : Paths)
	{
		FString Relative = Full.RightChop(Base.Len() + 1);
		const bool bDir = IFileManager::Get().DirectoryExists(Full);
		// The slash is added before the prefix test, so excluding "Saved/SaveGames/" drops that
		// folder's own entry as well as its contents.
		if (bDir)
			Relative += '/';
		bool bExcluded = false;
		for (const FString& Prefix : ExcludedPrefixes)
			bExcluded |= Relative.StartsWith(Prefix.View(), ESearchCase::CaseSensitive);
		if (bExcluded)
			continue;
		FFolderSnapshot::FEntry& Entry = Snapshot.Entries.AddDefaulted_GetRef();
		Entry.Path = Relative;
		if (!bDir)
			FFileHelper::LoadFileToArray(Entry.Bytes, Full);
	}
	// Must stay the same ordering that Diff compares by, or its merge would report equal paths as
	// removed and added.
	Snapshot.Entries.Sort([](const FFolderSnapshot::FEntry& A, const FFolderSnapshot::FEntry& B) {
		return A.Path.Str() < B.Path.Str();
	});
	return Snapshot;
}
