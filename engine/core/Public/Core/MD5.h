// FMD5: incremental MD5 digest, for content checksums (not for security).
#pragma once

#include "Core/CoreTypes.h"

class FMD5
{
public:
	FMD5();
	FMD5(const FMD5&) = delete;
	FMD5& operator=(const FMD5&) = delete;

	void Update(const uint8* Input, uint64 InputLen);
	// Writes the 16-byte digest and starts over, so the object can hash another message.
	void Final(uint8* Digest);

private:
	alignas(8) uint8 State[128];
};
