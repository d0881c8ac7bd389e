/*
 * Changes a file's write permission bits, and leaves the read-only query to the file manager.
 */
#include "Core/PlatformFile.h"

#include "Core/FileManager.h"

#include <sys/stat.h>

IPlatformFile& IPlatformFile::GetPlatformPhysical()
{
	static IPlatformFile Instance;
	return Instance;
}

bool IPlatformFile::SetReadOnly(const FString& Path, bool bReadOnly)
{
	struct stat St;
	if (Path.IsEmpty() || ::stat(*Path, &St) != 0)
		return false;
	// Read-only removes write permission from everyone; undoing it restores the owner's alone.
	const mode_t Mode = bReadOnly ? (St.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (St.st_mode | S_IWUSR);
	return ::chmod(*Path, Mode & 07777) == 0;
}

bool IPlatformFile::IsReadOnly(const FString& Path) const
{
	return IFileManager::Get().IsReadOnly(Path);
}
