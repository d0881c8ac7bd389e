/*
 * Builds and takes apart slash-separated paths and answers questions about files on disk. The
 * project and engine directories are shared state behind a reader-writer lock, stored as full
 * paths with a trailing slash, so the derived directories just append a name. Until they are set,
 * the project directory follows the current directory and the engine directory is derived from the
 * project's.
 */
#include "Core/Paths.h"

#include "Core/Array.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct FPathState
{
	std::shared_mutex Mutex;
	FString ProjectDir;
	FString EngineDir;
};

FPathState& GetState()
{
	// Allocated once and not freed, so static destructors can still ask for paths.
	static FPathState* State = new FPathState();
	return *State;
}

FString WithTrailingSlash(FString Dir)
{
	if (!Dir.EndsWith("/"))
		Dir += '/';
	return Dir;
}

FString CurrentDir()
{
	char Buffer[4096];
	return getcwd(Buffer, sizeof(Buffer)) ? FString(Buffer) : FString("/");
}
} // namespace

void FPaths::SetProjectDir(const FString& Dir)
{
	// An empty Dir becomes the current directory as it is now; later changes of directory no
	// longer affect the result.
	const FString Full = WithTrailingSlash(ConvertRelativePathToFull(Dir));
	std::unique_lock Lock(GetState().Mutex);
	GetState().ProjectDir = Full;
}

void FPaths::SetEngineDir(const FString& Dir)
{
	// An empty Dir clears the setting, so EngineDir goes back to its fallback.
	const FString Full = Dir.IsEmpty() ? FString() : WithTrailingSlash(ConvertRelativePathToFull(Dir));
	std::unique_lock Lock(GetState().Mutex);
	GetState().EngineDir = Full;
}

FString FPaths::ProjectDir()
{
	{
		std::shared_lock Lock(GetState().Mutex);
		if (!GetState().ProjectDir.IsEmpty())
			return GetState().ProjectDir;
	}
	return WithTrailingSlash(CurrentDir());
}

FString FPaths::ProjectConfigDir()
{
	return ProjectDir() + "Config/";
}

FString FPaths::ProjectSavedDir()
{
	return ProjectDir() + "Saved/";
}

FString FPaths::ProjectContentDir()
{
	return ProjectDir() + "Content/";
}

FString FPaths::ProjectPluginsDir()
{
	return ProjectDir() + "Plugins/";
}

FString FPaths::EngineDir()
{
	{
		std::shared_lock Lock(GetState().Mutex);
		if (!GetState().EngineDir.IsEmpty())
			return GetState().EngineDir;
	}
	// The shared lock has been released by now; ProjectDir takes the same mutex, which a thread
	// must not lock twice.
	return ProjectDir() + "Engine/";
}

FString FPaths::EnginePluginsDir()
{
	return EngineDir() + "Plugins/";
}

// Joins with one slash whatever the two sides carry: "a//" and "/b" give "a/b". An empty Result
// takes Part unchanged, leading slash included.
void FPaths::AppendPart(FString& Result, const FString& Part)
{
	if (Part.IsEmpty())
		return;
	if (Result.IsEmpty())
	{
		Result = Part;
		return;
	}
	std::string& R = Result.Str();
	while (!R.empty() && R.back() == '/')
		R.pop_back();
	size_t Skip = 0;
	while (Skip < Part.Str().size() && Part.Str()[Skip] == '/')
		++Skip;
	R += '/';
	R.append(Part.Str(), Skip);
}

FString FPaths::GetCleanFilename(const FString& Path)
{
	const size_t Slash = Path.Str().find_last_of('/');
	return Slash == std::string::npos ? Path : FString(Path.Str().substr(Slash + 1));
}

FString FPaths::GetBaseFilename(const FString& Path, bool bRemovePath)
{
	const FString Clean = GetCleanFilename(Path);
	const size_t Dot = Clean.Str().find_last_of('.');
	const FString Base = Dot == std::string::npos ? Clean : FString(Clean.Str().substr(0, Dot));
	if (bRemovePath)
		return Base;
	const FString Dir = GetPath(Path);
	// The root needs its own case: "/x.txt" has an empty directory but must give "/x", not "x".
	return Dir.IsEmpty() && !Path.StartsWith("/") ? Base : Dir + "/" + Base;
}

FString FPaths::GetExtension(const FString& Path, bool bIncludeDot)
{
	// The dot is sought in the last component, so "a.d/file" has no extension, while ".cfg" has
	// "cfg".
	const FString Clean = GetCleanFilename(Path);
	const size_t Dot = Clean.Str().find_last_of('.');
	if (Dot == std::string::npos)
		return FString();
	return FString(Clean.Str().substr(bIncludeDot ? Dot : Dot + 1));
}

FString FPaths::GetPath(const FString& Path)
{
	const size_t Slash = Path.Str().find_last_of('/');
	return Slash == std::string::npos ? FString() : FString(Path.Str().substr(0, Slash));
}

bool FPaths::FileExists(const FString& Path)
{
	struct stat St;
	return !Path.IsEmpty() && stat(*Path, &St) == 0 && S_ISREG(St.st_mode);
}

bool FPaths::DirectoryExists(const FString& Path)
{
	struct stat St;
	return !Path.IsEmpty() && stat(*Path, &St) == 0 && S_ISDIR(St.st_mode);
}

FString FPaths::MakeValidFileName(const FString& Name, char ReplacementChar)
{
	FString Result;
	Result.Reserve(Name.Len());
	for (const char C : Name)
	{
		// UTF-8 continuation and lead bytes are all >= 0x80, so a byte test cannot split a character.
		const bool bInvalid = static_cast<unsigned char>(C) < 0x20 || std::string_view("\\/:*?\"<>|").find(C) !=
			std::string_view::npos;
		if (!bInvalid)
			Result += C;
		else if (ReplacementChar != '\0')
			Result += ReplacementChar;
	}
	return Result;
}

bool FPaths::FileNameEqualsIgnoreCase(const FString& A, const FString& B)
{
	return UE::String::EqualsIgnoreCase(A.View(), B.View());
}

// Works on the text alone, without consulting the disk for links. "/a/./b/../c/" becomes "/a/c/",
// and ".." at the root is dropped.
FString FPaths::ConvertRelativePathToFull(const FString& Path)
{
	const FString Absolute = Path.StartsWith("/") ? Path : CurrentDir() + "/" + Path;
	TArray<FString> Parts;
	Absolute.ParseIntoArray(Parts, "/", true);
	TArray<FString> Kept;
	for (const FString& Part : Parts)
	{
		if (Part.Equals("."))
			continue;
		if (Part.Equals(".."))
		{
			if (!Kept.IsEmpty())
				Kept.Pop();
			continue;
		}
		Kept.Add(Part);
	}
	FString Result = "/" + FString::Join(Kept, "/");
	if (Path.EndsWith("/") && !Kept.IsEmpty())
		Result += '/';
	return Result;
}
