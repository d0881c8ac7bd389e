// FBufferArchive: a memory writer that owns its bytes; it is the byte array it writes, and is not persistent
// unless asked.
#pragma once

#include "Core/MemoryWriter.h"

// The array base comes first so it exists before the writer binds to it.
class FBufferArchive : public TArray<uint8>, public FMemoryWriter
{
public:
	explicit FBufferArchive(bool bIsPersistent = false, FName InArchiveName = NAME_None)
	    : FMemoryWriter(static_cast<TArray<uint8>&>(*this), bIsPersistent, false, InArchiveName)
	{
	}
	FBufferArchive(const FBufferArchive&) = delete;
	FBufferArchive& operator=(const FBufferArchive&) = delete;
};
