// Package file version and engine version stamped into archives and save files.
#pragma once

#include "Core/String.h"

struct FPackageFileVersion
{
	int32 FileVersionUE4 = 0;
	int32 FileVersionUE5 = 0;

	static FPackageFileVersion Current() { return {522, 1009}; }
	friend bool operator==(const FPackageFileVersion&, const FPackageFileVersion&) = default;
};

// UE5 package versions from which vectors, rotators and quaternions are stored as doubles.
inline constexpr int32 VER_UE5_LARGE_WORLD_COORDINATES = 1004;

struct FEngineVersion
{
	uint16 Major = 0;
	uint16 Minor = 0;
	uint16 Patch = 0;
	uint32 Changelist = 0;
	FString Branch;

	// The stand-in engine's own version.
	static const FEngineVersion& Current();
	FString ToString() const;
	friend bool operator==(const FEngineVersion& A, const FEngineVersion& B)
	{
		return A.Major == B.Major && A.Minor == B.Minor && A.Patch == B.Patch && A.Changelist == B.Changelist &&
			   A.Branch.Equals(B.Branch);
	}
};
