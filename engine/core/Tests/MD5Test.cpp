/*
 * Checks the MD5 hasher against known digests of seven strings, each hashed in one call, then in
 * pieces, then again on the same object after Final. Hex turns the 16 digest bytes into text for
 * the comparison.
 */
#include "Core/MD5.h"
#include "Core/String.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
FString Hex(const uint8 (&Digest)[16])
{
	FString Out;
	// Two digits a byte keep leading zeros, so 0x0c gives "0c" and the text has 32 characters.
	for (uint8 B : Digest)
		Out += FString::Printf("%02x", B);
	return Out;
}
} // namespace

TEST(MD5Test, RfcTestSuite)
{
	const std::pair<const char*, const char*> Cases[] = {
	    {"", "d41d8cd98f00b204e9800998ecf8427e"},
	    {"a", "0cc175b9c0f1b6a831c399e269772661"},
	    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
	    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
	    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
	    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
	    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
	     "57edf4a22be3c955ac49da2e2107b67a"},
	};
	for (auto [Input, Expected] : Cases)
	{
		// Whole, and fed in uneven pieces across block boundaries.
		FMD5 Whole;
		Whole.Update(reinterpret_cast<const uint8*>(Input), std::strlen(Input));
		uint8 Digest[16];
		Whole.Final(Digest);
		EXPECT_STREQ(*Hex(Digest), Expected) << Input;

		FMD5 Pieces;
		const size_t Len = std::strlen(Input);
		// The step runs 1, 4, 13, 6, 2, 7, 5, 16, 15 and is never 0, so the loop advances. With 80
		// bytes, the piece from 54 to 69 crosses the 64-byte block edge.
		for (size_t At = 0, Step = 1; At < Len; At += Step, Step = Step * 3 % 17 + 1)
			Pieces.Update(reinterpret_cast<const uint8*>(Input) + At, std::min(Step, Len - At));
		// An empty update with a null pointer must leave the hash as it was.
		Pieces.Update(nullptr, 0);
		Pieces.Final(Digest);
		EXPECT_STREQ(*Hex(Digest), Expected) << Input;

		// Final starts over.
		Pieces.Update(reinterpret_cast<const uint8*>(Input), Len);
		Pieces.Final(Digest);
		EXPECT_STREQ(*Hex(Digest), Expected) << Input;
	}
}
