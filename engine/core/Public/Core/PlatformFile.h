// IPlatformFile: the platform's low-level file layer; here only the read-only mark.
#pragma once

#include "Core/String.h"

class IPlatformFile
{
public:
	static IPlatformFile& GetPlatformPhysical();

	// Read-only clears every write bit; clearing the mark gives the owner write access back (chmod u+w).
	bool SetReadOnly(const FString& Path, bool bReadOnly);
	bool IsReadOnly(const FString& Path) const;
};
