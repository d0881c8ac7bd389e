// IFileManager: files and folders on disk: archives over files, listing, deleting, moving and time stamps.
// Listings are sorted byte-wise ascending so every walk has one defined order.
#pragma once

#include "Core/DateTime.h"

#include "Core/Archive.h"

#include <memory>

class IFileManager
{
public:
	static IFileManager& Get();


	// Read-only means the owner's write bit is clear; the process's own rights do not matter (root can write all).
	bool IsReadOnly(const FString& Path) const;
	// A loading archive over the file, or null when it cannot be opened.
	std::unique_ptr<FArchive> CreateFileReader(const FString& Path) const;
	// A saving archive that replaces the file, creating missing parent folders; null on failure or when the file is
	// read-only. Close() answers whether every byte was written; destroying the archive closes it.
	std::unique_ptr<FArchive> CreateFileWriter(const FString& Path) const;

	// True when the file is gone afterwards; a missing file fails only with bRequireExists. A read-only file stays
	// unless bEvenReadOnly.
	bool Delete(const FString& Path, bool bRequireExists = false, bool bEvenReadOnly = false) const;
	// Moves a file, creating the destination's folders. Fails when the destination exists and !bReplace.
	bool Move(const FString& Dest, const FString& Source, bool bReplace = true) const;
	// Size in bytes, or -1 when the file is missing.
	int64 FileSize(const FString& Path) const;

	// Pattern "dir/*", "dir/*.ext" or any "dir/<wildcards>" (* and ?). Gives bare names, sorted byte-wise.
	void FindFiles(TArray<FString>& Out, const FString& Pattern, bool bFiles, bool bDirectories) const;
	// Everything under StartDir whose bare name matches the wildcard, as full paths sorted byte-wise. Symbolic links
	// to folders are listed but not entered.
	void FindFilesRecursive(TArray<FString>& Out, const FString& StartDir, const FString& Wildcard, bool bFiles,
		bool bDirectories) const;

	bool DirectoryExists(const FString& Path) const;
	// True when the folder exists afterwards; bTree makes missing parents too.
	bool MakeDirectory(const FString& Path, bool bTree = false) const;
	// A missing folder fails only with bRequireExists. Without bTree the folder must be empty.
	bool DeleteDirectory(const FString& Path, bool bRequireExists = false, bool bTree = false) const;

	// Last modification in UTC; FDateTime::MinValue() for a missing file.
	FDateTime GetTimeStamp(const FString& Path) const;
};
