/*
 * Loads whole files into memory and saves them by replacing the target in one step. A save removes
 * stale temporaries, writes and syncs a new temporary beside the target, renames it over the
 * target and then syncs the folder, so the old content stays in place until the rename.
 * TempsInFlight, guarded by TempMutex, keeps one thread's sweep from deleting another thread's
 * unfinished file.
 */
#include "Core/FileHelper.h"

#include "Core/FileManager.h"
#include "Core/Log.h"
#include "Core/Paths.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::mutex HookMutex;
std::function<void(const FString&)> HalfWrittenHook;

// Temporary files of writes under way in this process; every other file of the pattern was left by a write that
// never finished.
std::mutex TempMutex;
std::set<std::string> TempsInFlight;

// "<name>.tmp" followed by the six characters mkostemp fills in.
bool IsOurTempName(const char* Name)
{
	const size_t Len = std::strlen(Name);
	// Eleven is one character of a name, four of ".tmp" and six filled in: "a.tmpAb12Cd" passes,
	// ".tmpAb12Cd" does not.
	if (Len < 11 || std::strncmp(Name + Len - 10, ".tmp", 4) != 0)
		return false;
	for (size_t I = Len - 6; I < Len; ++I)
		if (!std::isalnum(static_cast<unsigned char>(Name[I])))
			return false;
	return true;
}

// Removes the stale temporary files of our own naming in a folder before writing into it.
void SweepStaleTemps(const std::string& Dir)
{
	DIR* Folder = ::opendir(Dir.empty() ? "." : Dir.c_str());
	if (!Folder)
		return;
	// Held through the whole scan. A save creates and registers its file under the same lock, so a
	// sweep cannot meet a new file that is not yet listed.
	std::lock_guard Lock(TempMutex);
	while (const dirent* Entry = ::readdir(Folder))
	{
		if (!IsOurTempName(Entry->d_name))
			continue;
		const std::string Path = Dir.empty() ? std::string(Entry->d_name) : Dir + "/" + Entry->d_name;
		struct stat Info;
		if (!TempsInFlight.count(Path) && ::lstat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode))
			::unlink(Path.c_str());
	}
	::closedir(Folder);
}

// A write may take fewer bytes than asked, so the loop goes on from where the last one stopped and
// repeats a call that a signal interrupted.
bool WriteAll(int Fd, const uint8* Data, int64 Num)
{
	while (Num > 0)
	{
		const ssize_t Done = ::write(Fd, Data, size_t(Num));
		if (Done < 0 && errno == EINTR)
			continue;
		if (Done <= 0)
			return false;
		Data += Done;
		Num -= Done;
	}
	return true;
}

void SyncDirectory(const FString& Dir)
{
	const int Fd = ::open(Dir.IsEmpty() ? "." : *Dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (Fd >= 0)
	{
		::fsync(Fd);
		::close(Fd);
	}
}
} // namespace

bool FFileHelper::LoadFileToArray(TArray<uint8>& Out, const FString& Path)
{
	std::unique_ptr<FArchive> Reader = IFileManager::Get().CreateFileReader(Path);
	// Array counts are int32, so larger files are refused before the size is narrowed. Out is left
	// as it was in this case.
	if (!Reader || Reader->TotalSize() > 0x7fffffff)
		return false;
	Out.SetNum(int32(Reader->TotalSize()));
	Reader->Serialize(Out.GetData(), Out.Num());
	// Close reports errors from the read as well; a partly filled array is not handed out.
	if (!Reader->Close())
	{
		Out.Empty();
		return false;
	}
	return true;
}

bool FFileHelper::LoadFileToString(FString& Out, const FString& Path)
{
	TArray<uint8> Bytes;
	if (!LoadFileToArray(Bytes, Path))
		return false;
	// A UTF-8 byte order mark is dropped, so the text starts at its first real character.
	size_t Skip = 0;
	if (Bytes.Num() >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF)
		Skip = 3;
	Out = FString(std::string(reinterpret_cast<const char*>(Bytes.GetData()) + Skip, Bytes.size() - Skip));
	return true;
}

bool FFileHelper::SaveArrayToFile(const TArray<uint8>& Bytes, const FString& Path)
{
	return SaveArrayToFile(Bytes.GetData(), Bytes.Num(), Path);
}

bool FFileHelper::SaveArrayToFile(const uint8* Data, int64 Num, const FString& Path)
{
	IFileManager& FileManager = IFileManager::Get();
	if (Path.IsEmpty() || Path.EndsWith("/") || FPaths::DirectoryExists(Path))
		return false;
	// A rename needs write access to the folder, not to the file, so without this test a read-only
	// target would be replaced.
	if (FileManager.IsReadOnly(Path))
	{
		UE_LOG(LogCore, Warning, "Not writing %s: the file is read-only", *Path);
		return false;
	}
	const FString Dir = FPaths::GetPath(Path);
	if (!Dir.IsEmpty() && !FileManager.MakeDirectory(Dir, true))
	{
		UE_LOG(LogCore, Error, "Could not make the folder %s", *Dir);
		return false;
	}

	// The temporary file sits next to the target so the rename stays on one file system.
	SweepStaleTemps(Dir.Str());
	std::string Temp = Path.Str() + ".tmpXXXXXX";
	int Fd = -1;
	{
		std::lock_guard Lock(TempMutex);
		Fd = ::mkostemp(Temp.data(), O_CLOEXEC);
		if (Fd >= 0)
			TempsInFlight.insert(Temp);
	}
	if (Fd < 0)
	{
		UE_LOG(LogCore, Error, "Could not create a temporary file for %s: %s", *Path, std::strerror(errno));
		return false;
	}
	// Takes the name off the list on every return below, after the file has been renamed or
	// unlinked.
	struct FInFlight
	{
		const std::string& Temp;
		~FInFlight()
		{
			std::lock_guard Lock(TempMutex);
			TempsInFlight.erase(Temp);
		}
	} InFlight{Temp};
	// The new file keeps the old one's permissions.
	struct stat Old;
	::fchmod(Fd, ::stat(*Path, &Old) == 0 ? (Old.st_mode & 0777) : 0644);
	const int64 Half = Num / 2;
	bool bOk = WriteAll(Fd, Data, Half);
	if (bOk)
	{
		// The hook is copied and then called without the lock, so it may itself set another hook.
		std::function<void(const FString&)> Hook;
		{
			std::lock_guard Lock(HookMutex);
			Hook = HalfWrittenHook;
		}
		if (Hook)
			Hook(FString(Temp));
	}
	// The data must be on disk before the rename, or a crash could leave the target's name on
	// incomplete content. With Num 5 the halves are 2 and 3 bytes.
	bOk = bOk && WriteAll(Fd, Data + Half, Num - Half) && ::fsync(Fd) == 0;
	// The close comes first in the expression so that it runs after a failed write too.
	bOk = (::close(Fd) == 0) && bOk;
	if (bOk && ::rename(Temp.c_str(), *Path) != 0)
		bOk = false;
	if (!bOk)
	{
		UE_LOG(LogCore, Error, "Could not write %s: %s", *Path, std::strerror(errno));
		::unlink(Temp.c_str());
		return false;
	}
	SyncDirectory(Dir);
	return true;
}

bool FFileHelper::SaveStringToFile(const FString& Text, const FString& Path)
{
	return SaveArrayToFile(reinterpret_cast<const uint8*>(Text.Str().data()), int64(Text.Len()), Path);
}

void FFileHelper::SetHalfWrittenHookForTest(std::function<void(const FString& TempPath)> Hook)
{
	std::lock_guard Lock(HookMutex);
	HalfWrittenHook = std::move(Hook);
}
