/*
 * Computes MD5 digests through nettle, whose context lives inside the object's State; Final also
 * resets it for another message.
 */
#include "Core/MD5.h"

#include <nettle/md5.h>

static_assert(sizeof(md5_ctx) <= sizeof(FMD5) && alignof(md5_ctx) <= 8);

FMD5::FMD5()
{
	md5_init(reinterpret_cast<md5_ctx*>(State));
}

void FMD5::Update(const uint8* Input, uint64 InputLen)
{
	if (InputLen > 0)
		md5_update(reinterpret_cast<md5_ctx*>(State), size_t(InputLen), Input);
}

void FMD5::Final(uint8* Digest)
{
	md5_digest(reinterpret_cast<md5_ctx*>(State), MD5_DIGEST_SIZE, Digest);
}
