// FObjectAndNameAsStringProxyArchive: wraps an archive so that names travel as their text and object references as
// full path strings (null as the empty string), for data kept outside the process (save files, byte blobs).
#pragma once

#include "Core/ArchiveProxy.h"

class FObjectAndNameAsStringProxyArchive : public FArchiveProxy
{
public:
	// bLoadIfFindFails: a path that is not in memory is loaded (through the asset registry) instead of read as null.
	FObjectAndNameAsStringProxyArchive(FArchive& Inner, bool bInLoadIfFindFails)
	    : FArchiveProxy(Inner), bLoadIfFindFails(bInLoadIfFindFails)
	{
	}

	FArchive& operator<<(FName& Name) override;
	bool StoresNamesAsText() const override { return true; }
	FArchive& operator<<(UObject*& Object) override;

	bool bLoadIfFindFails = false;
};
