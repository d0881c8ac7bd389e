/*
 * Implements the file system calls of the engine on POSIX: buffered reading and writing archives,
 * searches, and the making, moving and deleting of files and folders. CreateFileReader and
 * CreateFileWriter open a descriptor and hand it to an archive, which owns it and closes it in
 * Close or at the latest in its destructor. The manager methods here hold no state of their own
 * and report failure through their results. Searches and deletions tell a link from its target by
 * using lstat beside stat.
 */
#include "Core/FileManager.h"

#include "Core/Log.h"
#include "Core/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int64 BufferSize = 64 * 1024;
// Ticks from 0001-01-01 to 1970-01-01.
constexpr int64 UnixEpochTicks = 621355968000000000LL;

// Compares the strings' bytes, so search results come in the same order whatever the locale.
bool SortBytewise(const FString& A, const FString& B)
{
	return A.Str() < B.Str();
}

// Reads through a window of the file, Buffer, which holds the BufferLen bytes from BufferStart on.
// Pos is the logical position and may lie outside the window; reads use pread, so the descriptor's
// own offset plays no part. Size is fixed when the file is opened.
class FFileReaderArchive final : public FArchive
{
public:
	FFileReaderArchive(int InFd, int64 InSize, const FString& InPath) : Fd(InFd), Size(InSize), Path(InPath)
	{
		SetIsLoading(true);
		SetIsPersistent(true);
		Buffer.SetNum(int32(BufferSize));
	}
	~FFileReaderArchive() override { Close(); }

	void Serialize(void* Data, int64 Num) override
	{
		uint8* Dest = static_cast<uint8*>(Data);
		if (Num <= 0)
			return;
		// Comparing with the bytes left avoids overflow in Pos + Num. A request past the end is
		// refused whole: the destination is zeroed and Pos stays.
		if (IsError() || Num > Size - Pos)
		{
			std::memset(Dest, 0, size_t(Num));
			SetError();
			return;
		}
		while (Num > 0)
		{
			// Serves what the window holds. With a window of 0 to 65536, reading 1000 bytes at
			// 65000 copies 536 here, then refills at 65536 for the other 464.
			if (Pos >= BufferStart && Pos < BufferStart + BufferLen)
			{
				const int64 Offset = Pos - BufferStart;
				const int64 Chunk = std::min(Num, BufferLen - Offset);
				std::memcpy(Dest, Buffer.GetData() + Offset, size_t(Chunk));
				Dest += Chunk;
				Pos += Chunk;
				Num -= Chunk;
				continue;
			}
			// A large remainder goes straight to the destination, without a second copy. The
			// window stays valid for its own range.
			if (Num >= BufferSize)
			{
				if (!ReadAt(Dest, Num, Pos))
					return Fail(Dest, Num);
				Pos += Num;
				return;
			}
			// Num is at most Size - Pos and below BufferSize here, so one refill covers the rest
			// of the request.
			const int64 Want = std::min(BufferSize, Size - Pos);
			if (!ReadAt(Buffer.GetData(), Want, Pos))
				return Fail(Dest, Num);
			BufferStart = Pos;
			BufferLen = Want;
		}
	}
	int64 Tell() override { return Pos; }
	int64 TotalSize() override { return Size; }
	void Seek(int64 Position) override
	{
		// The end itself is a valid position. The window is kept, so a short seek back needs no
		// new read.
		if (Position < 0 || Position > Size)
		{
			SetError();
			return;
		}
		Pos = Position;
	}
	bool Close() override
	{
		if (Fd >= 0)
			::close(Fd);
		Fd = -1;
		return !IsError();
	}
	FString GetArchiveName() const override { return Path; }

private:
	bool ReadAt(uint8* Dest, int64 Num, int64 Offset)
	{
		if (Fd < 0)
			return false;
		while (Num > 0)
		{
			const ssize_t Got = ::pread(Fd, Dest, size_t(Num), off_t(Offset));
			if (Got < 0 && errno == EINTR)
				continue;
			// Zero means the file ended before the size taken at opening, which counts as a
			// failure.
			if (Got <= 0)
				return false;
			Dest += Got;
			Offset += Got;
			Num -= Got;
		}
		return true;
	}
	void Fail(uint8* Dest, int64 Num)
	{
		std::memset(Dest, 0, size_t(Num));
		SetError();
	}

	int Fd;
	int64 Size;
	int64 Pos = 0;
	int64 BufferStart = 0;
	int64 BufferLen = 0;
	TArray<uint8> Buffer;
	FString Path;
};

// Collects small writes in Buffer and appends them to the file in order. Pos counts buffered bytes
// too, so the descriptor's offset lags behind it by Buffer.Num() until the next Flush. Errors met
// on the way are reported by Close, so a caller learns only there whether everything was written.
class FFileWriterArchive final : public FArchive
{
public:
	FFileWriterArchive(int InFd, const FString& InPath) : Fd(InFd), Path(InPath)
	{
		SetIsSaving(true);
		SetIsPersistent(true);
		Buffer.Reserve(int32(BufferSize));
	}
	~FFileWriterArchive() override { Close(); }

	void Serialize(void* Data, int64 Num) override
	{
		if (Num <= 0 || IsError())
			return;
		const uint8* Src = static_cast<const uint8*>(Data);
		// Flushing before the new bytes keeps the order: with 65000 bytes buffered, 1000 more
		// would pass 65536, so the old ones go out first.
		if (Buffer.Num() + Num > BufferSize)
			Flush();
		// The buffer is empty at this point, since any byte in it plus Num would have passed the
		// limit above.
		if (Num >= BufferSize)
			WriteAll(Src, Num);
		else
			Buffer.Append(Src, int32(Num));
		Pos += Num;
		// End is the furthest position written, so going back to patch a header does not shrink
		// TotalSize.
		End = std::max(End, Pos);
	}
	int64 Tell() override { return Pos; }
	int64 TotalSize() override { return End; }
	void Seek(int64 Position) override
	{
		// Buffered bytes belong at the old offset and must go out before it moves.
		Flush();
		if (Position < 0 || Fd < 0 || ::lseek(Fd, off_t(Position), SEEK_SET) < 0)
		{
			SetError();
			return;
		}
		Pos = Position;
	}
	void Flush() override
	{
		if (!Buffer.IsEmpty())
			WriteAll(Buffer.GetData(), Buffer.Num());
		Buffer.Reset();
	}
	bool Close() override
	{
		// A repeated call, such as the destructor's, does nothing and gives the same answer.
		if (Fd < 0)
			return !IsError();
		Flush();
		// Some write errors are reported only by close, so its result counts.
		if (::close(Fd) != 0)
			SetError();
		Fd = -1;
		if (IsError())
			UE_LOG(LogCore, Error, "Could not write %s", *Path);
		return !IsError();
	}
	FString GetArchiveName() const override { return Path; }

private:
	void WriteAll(const uint8* Src, int64 Num)
	{
		if (Fd < 0)
		{
			SetError(); // written after Close
			return;
		}
		while (Num > 0)
		{
			const ssize_t Done = ::write(Fd, Src, size_t(Num));
			if (Done < 0 && errno == EINTR)
				continue;
			if (Done <= 0)
			{
				SetError();
				return;
			}
			Src += Done;
			Num -= Done;
		}
	}

	int Fd;
	int64 Pos = 0;
	int64 End = 0;
	TArray<uint8> Buffer;
	FString Path;
};

// Lists one folder, without "." and "..".
void ListDirectory(const FString& Dir, TArray<FString>& OutNames)
{
	// A folder that cannot be opened adds no names, just like an empty one.
	DIR* D = ::opendir(Dir.IsEmpty() ? "." : *Dir);
	if (!D)
		return;
	while (const dirent* Entry = ::readdir(D))
	{
		const std::string_view Name(Entry->d_name);
		if (Name != "." && Name != "..")
			OutNames.Add(FString(Name));
	}
	::closedir(D);
}

bool MatchesWildcard(const FString& Wildcard, const FString& Name)
{
	// "*.*" means everything, as on the engine's desktop targets.
	if (Wildcard.IsEmpty() || Wildcard.Equals("*") || Wildcard.Equals("*.*"))
		return true;
	// Without flags the match is case-sensitive and "*" also takes names with a leading dot.
	return ::fnmatch(*Wildcard, *Name, 0) == 0;
}

// Adds full paths, going into every real subfolder whether or not its own name matched. A link is
// classed by its target but never entered, so links that form a loop cannot make the search
// endless; a dangling link is skipped.
void CollectRecursive(const FString& Dir, const FString& Wildcard, bool bFiles, bool bDirectories,
	TArray<FString>& Out)
{
	TArray<FString> Names;
	ListDirectory(Dir, Names);
	for (const FString& Name : Names)
	{
		const FString Full = FPaths::Combine(Dir, Name);
		struct stat Link;
		if (::lstat(*Full, &Link) != 0)
			continue;
		struct stat St = Link;
		if (S_ISLNK(Link.st_mode) && ::stat(*Full, &St) != 0)
			continue;
		const bool bIsDir = S_ISDIR(St.st_mode);
		if ((bIsDir ? bDirectories : bFiles) && MatchesWildcard(Wildcard, Name))
			Out.Add(Full);
		if (bIsDir && !S_ISLNK(Link.st_mode))
			CollectRecursive(Full, Wildcard, bFiles, bDirectories, Out);
	}
}

// Deletes depth first, because rmdir takes only empty folders. lstat makes a link be removed
// itself, leaving its target alone. A path that is already gone counts as success.
bool RemoveTree(const FString& Path)
{
	struct stat St;
	if (::lstat(*Path, &St) != 0)
		return errno == ENOENT;
	if (!S_ISDIR(St.st_mode))
		return ::unlink(*Path) == 0;
	TArray<FString> Names;
	ListDirectory(Path, Names);
	bool bOk = true;
	// The &= does not short-circuit, so one failure does not stop the remaining entries from being
	// deleted.
	for (const FString& Name : Names)
		bOk &= RemoveTree(FPaths::Combine(Path, Name));
	return ::rmdir(*Path) == 0 && bOk;
}

// Copies in pieces of at most 64 KiB. Success requires the writer's Close, as buffered bytes may
// fail only then; Move deletes the source on the strength of this result.
bool CopyFileBytes(const FString& Dest, const FString& Source)
{
	TArray<uint8> Bytes;
	std::unique_ptr<FArchive> Reader = IFileManager::Get().CreateFileReader(Source);
	std::unique_ptr<FArchive> Writer = IFileManager::Get().CreateFileWriter(Dest);
	if (!Reader || !Writer)
		return false;
	Bytes.SetNum(int32(std::min<int64>(Reader->TotalSize(), BufferSize)));
	for (int64 Left = Reader->TotalSize(); Left > 0 && !Reader->IsError();)
	{
		const int64 Chunk = std::min<int64>(Left, Bytes.Num());
		Reader->Serialize(Bytes.GetData(), Chunk);
		Writer->Serialize(Bytes.GetData(), Chunk);
		Left -= Chunk;
	}
	return !Reader->IsError() && Writer->Close();
}
} // namespace

IFileManager& IFileManager::Get()
{
	static IFileManager Instance;
	return Instance;
}

// Looks at the owner's write bit, not at what this process may do. A missing file is not
// read-only.
bool IFileManager::IsReadOnly(const FString& Path) const
{
	struct stat St;
	return !Path.IsEmpty() && ::stat(*Path, &St) == 0 && (St.st_mode & S_IWUSR) == 0;
}

std::unique_ptr<FArchive> IFileManager::CreateFileReader(const FString& Path) const
{
	if (Path.IsEmpty())
		return nullptr;
	const int Fd = ::open(*Path, O_RDONLY | O_CLOEXEC);
	if (Fd < 0)
		return nullptr;
	// Asking the open descriptor ties the type and size to the very file that will be read, even
	// if the path is replaced meanwhile.
	struct stat St;
	if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode))
	{
		::close(Fd);
		return nullptr;
	}
	return std::make_unique<FFileReaderArchive>(Fd, int64(St.st_size), Path);
}

std::unique_ptr<FArchive> IFileManager::CreateFileWriter(const FString& Path) const
{
	if (Path.IsEmpty() || Path.EndsWith("/") || IsReadOnly(Path))
		return nullptr;
	const FString Dir = FPaths::GetPath(Path);
	if (!Dir.IsEmpty() && !MakeDirectory(Dir, true))
		return nullptr;
	// An existing file is emptied right here, unlike FFileHelper's saves, which keep the old
	// content until the end.
	const int Fd = ::open(*Path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (Fd < 0)
	{
		UE_LOG(LogCore, Warning, "Could not open %s for writing: %s", *Path, std::strerror(errno));
		return nullptr;
	}
	return std::make_unique<FFileWriterArchive>(Fd, Path);
}

bool IFileManager::Delete(const FString& Path, bool bRequireExists, bool bEvenReadOnly) const
{
	struct stat St;
	if (Path.IsEmpty() || ::lstat(*Path, &St) != 0)
		return !bRequireExists;
	// IsReadOnly follows links, so a link to a read-only file also needs bEvenReadOnly.
	if (S_ISDIR(St.st_mode) || (!bEvenReadOnly && IsReadOnly(Path)))
		return false;
	return ::unlink(*Path) == 0;
}

bool IFileManager::Move(const FString& Dest, const FString& Source, bool bReplace) const
{
	if (!FPaths::FileExists(Source) || (!bReplace && FPaths::FileExists(Dest)))
		return false;
	const FString Dir = FPaths::GetPath(Dest);
	if (!Dir.IsEmpty() && !MakeDirectory(Dir, true))
		return false;
	if (::rename(*Source, *Dest) == 0)
		return true;
	// rename cannot cross file systems; only that error leads to copying and then deleting.
	if (errno != EXDEV)
		return false;
	return CopyFileBytes(Dest, Source) && ::unlink(*Source) == 0;
}

int64 IFileManager::FileSize(const FString& Path) const
{
	struct stat St;
	if (Path.IsEmpty() || ::stat(*Path, &St) != 0 || !S_ISREG(St.st_mode))
		return -1;
	return int64(St.st_size);
}

void IFileManager::FindFiles(TArray<FString>& Out, const FString& Pattern, bool bFiles, bool bDirectories) const
{
	Out.Reset();
	const FString Dir = FPaths::GetPath(Pattern);
	const FString Wildcard = FPaths::GetCleanFilename(Pattern);
	TArray<FString> Names;
	ListDirectory(Dir, Names);
	for (const FString& Name : Names)
	{
		if (!MatchesWildcard(Wildcard, Name))
			continue;
		struct stat St;
		if (::stat(*FPaths::Combine(Dir, Name), &St) != 0)
			continue;
		if (S_ISDIR(St.st_mode) ? bDirectories : bFiles)
			Out.Add(Name);
	}
	// readdir promises no order.
	Out.Sort(SortBytewise);
}

void IFileManager::FindFilesRecursive(TArray<FString>& Out, const FString& StartDir, const FString& Wildcard,
	bool bFiles, bool bDirectories) const
{
	Out.Reset();
	FString Dir = StartDir;
	// Trailing slashes go, so "a//" becomes "a", but a lone "/" stays the root.
	while (Dir.Len() > 1 && Dir.EndsWith("/"))
		Dir = Dir.LeftChop(1);
	CollectRecursive(Dir, Wildcard, bFiles, bDirectories, Out);
	Out.Sort(SortBytewise);
}

bool IFileManager::DirectoryExists(const FString& Path) const
{
	return FPaths::DirectoryExists(Path);
}

bool IFileManager::MakeDirectory(const FString& Path, bool bTree) const
{
	if (Path.IsEmpty())
		return false;
	if (DirectoryExists(Path))
		return true;
	// Recurses up to the first folder that exists: for "a/b/c" it makes "a", then "a/b", then the
	// folder itself.
	if (bTree)
	{
		const FString Parent = FPaths::GetPath(Path);
		if (!Parent.IsEmpty() && !MakeDirectory(Parent, true))
			return false;
	}
	// Another thread or process may have made the folder since the test above, which is also
	// success.
	return ::mkdir(*Path, 0755) == 0 || (errno == EEXIST && DirectoryExists(Path));
}

bool IFileManager::DeleteDirectory(const FString& Path, bool bRequireExists, bool bTree) const
{
	if (Path.IsEmpty())
		return false;
	if (!DirectoryExists(Path))
		return !bRequireExists;
	struct stat St;
	if (::lstat(*Path, &St) != 0 || !S_ISDIR(St.st_mode))
		return false; // a link to a folder is not the folder
	return bTree ? RemoveTree(Path) : ::rmdir(*Path) == 0;
}

FDateTime IFileManager::GetTimeStamp(const FString& Path) const
{
	struct stat St;
	if (Path.IsEmpty() || ::stat(*Path, &St) != 0)
		return FDateTime::MinValue();
	// Ticks are 100 nanoseconds: 1.5 seconds past the epoch adds 10000000 + 5000000.
	return FDateTime(UnixEpochTicks + int64(St.st_mtim.tv_sec) * 10000000 + int64(St.st_mtim.tv_nsec) / 100);
}
