// FQVLSaveGameArchive: the proxy archive of object bytes. Only save-game properties pass, values equal to the class
// defaults are written too, names and object references travel as text, and missing referenced objects are loaded.
#pragma once

#include "Core/ArchiveProxy.h"
#include "Core/String.h"

// Seam: stands in for the engine's FObjectAndNameAsStringProxyArchive (same constructor, same behaviour) until the
// engine has it; then FQVLSaveGameArchive derives from the engine's class and this one goes.
class FQVLObjectAndNameAsStringProxyArchive : public FArchiveProxy
{
public:
	FQVLObjectAndNameAsStringProxyArchive(FArchive& Inner, bool bInLoadIfFindFails)
	    : FArchiveProxy(Inner), bLoadIfFindFails(bInLoadIfFindFails)
	{
	}

	FArchive& operator<<(FName& Name) override;
	FArchive& operator<<(UObject*& Object) override;

	bool bLoadIfFindFails;
};

class FQVLSaveGameArchive : public FQVLObjectAndNameAsStringProxyArchive
{
public:
	explicit FQVLSaveGameArchive(FArchive& Inner) : FQVLObjectAndNameAsStringProxyArchive(Inner, true)
	{
		SetSaveGame(true);
		SetNoDelta(true);
	}
};
