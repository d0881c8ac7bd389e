// FPaths: the project's and the engine's folders, and string helpers for file paths. Folders end with "/".
// The project folder is set at boot and by each test; reading it is safe from any thread.
#pragma once

#include "Core/String.h"

class FPaths
{
public:
	// Sets the project folder; a relative path is made full. Returns nothing: the folder need not exist yet.
	static void SetProjectDir(const FString& Dir);
	// Sets the engine folder; empty goes back to "<ProjectDir>Engine/".
	static void SetEngineDir(const FString& Dir);

	static FString ProjectDir();
	static FString ProjectConfigDir();
	static FString ProjectSavedDir();
	static FString ProjectContentDir();
	static FString ProjectPluginsDir();
	static FString EngineDir();
	static FString EnginePluginsDir();

	// Joins the parts with exactly one "/" between them; empty parts are skipped.
	template <typename... Parts>
	static FString Combine(const FString& First, const Parts&... Rest)
	{
		FString Result = First;
		(AppendPart(Result, FString(Rest)), ...);
		return Result;
	}

	// "a/b/c.txt" → "c.txt"
	static FString GetCleanFilename(const FString& Path);
	// "a/b/c.txt" → "c" (or "a/b/c" when the path is kept)
	static FString GetBaseFilename(const FString& Path, bool bRemovePath = true);
	// "a/b/c.txt" → "txt" or ".txt"; empty when the last component has no dot.
	static FString GetExtension(const FString& Path, bool bIncludeDot = false);
	// "a/b/c.txt" → "a/b"; empty when there is no "/".
	static FString GetPath(const FString& Path);

	static bool FileExists(const FString& Path);
	static bool DirectoryExists(const FString& Path);

	// Removes (or replaces) \ / : * ? " < > | and the control characters U+0000 to U+001F.
	static FString MakeValidFileName(const FString& Name, char ReplacementChar = '\0');
	// File names compared without regard to ASCII case, as the engine's targets compare them.
	static bool FileNameEqualsIgnoreCase(const FString& A, const FString& B);

	// A relative path becomes full against the working folder; "." and ".." components are collapsed.
	static FString ConvertRelativePathToFull(const FString& Path);

private:
	static void AppendPart(FString& Result, const FString& Part);
};
