// The chunked compressed stream shared by the compressing archives and the reader (CompressedArchive.cpp):
// header {uint32 magic, uint32 chunk count, int64 raw size}, then per chunk {uint32 compressed size, uint32 raw
// size, uint32 check} and the compressed bytes. The check covers a chunk's sizes and bytes, so any damaged byte is
// found before its data is used; chunk sizes are bounded so damage never causes a large allocation.
#pragma once

#include "Core/Array.h"
#include "Core/Compression.h"

#include <cstring>
#include <limits>

namespace UE::Core::CompressedStream
{
constexpr uint32 StreamMagic = 0x315A4344; // "DCZ1"
constexpr int64 HeaderSize = 16;
constexpr int64 ChunkHeaderSize = 12;
constexpr int64 MaxChunkRawSize = 128 * 1024;

inline uint64 Mix(uint64 H, uint64 Word)
{
	H = (H ^ Word) * 0x9E3779B97F4A7C15ull;
	return H ^ (H >> 32);
}

// Each step is a bijection of the running value for a fixed input word, so a single changed byte always changes
// the result.
inline uint32 ChunkCheck(uint32 CompressedSize, uint32 RawSize, const uint8* Data)
{
	uint64 H = Mix(0x243F6A8885A308D3ull, (uint64(CompressedSize) << 32) | RawSize);
	uint32 I = 0;
	for (; I + 8 <= CompressedSize; I += 8)
	{
		uint64 Word;
		std::memcpy(&Word, Data + I, 8);
		H = Mix(H, Word);
	}
	uint64 Tail = 0;
	std::memcpy(&Tail, Data + I, CompressedSize - I);
	H = Mix(H, Tail);
	return uint32(H ^ (H >> 29));
}

inline void Put32(uint8* At, uint32 V)
{
	std::memcpy(At, &V, 4);
}
inline void Put64(uint8* At, int64 V)
{
	std::memcpy(At, &V, 8);
}
inline uint32 Get32(const uint8* At)
{
	uint32 V;
	std::memcpy(&V, At, 4);
	return V;
}
inline int64 Get64(const uint8* At)
{
	int64 V;
	std::memcpy(&V, At, 8);
	return V;
}

// Compresses RawNum bytes (at most MaxChunkRawSize) into a framed chunk at the end of Out. False when the format
// fails or the stream would no longer fit a byte array; Out may then hold a partial chunk.
inline bool AppendChunk(TArray<uint8>& Out, ICompressionFormat& Format, ECompressionFlags Flags, const uint8* Raw,
                        int64 RawNum)
{
	const int64 Bound = Format.GetCompressedBufferSize(RawNum);
	const int64 Start = Out.Num();
	if (Bound < 0 || Start + ChunkHeaderSize + Bound > std::numeric_limits<int32>::max())
		return false;
	Out.SetNum(int32(Start + ChunkHeaderSize + Bound));
	int64 Size = Bound;
	uint8* Chunk = Out.GetData() + Start;
	if (!Format.Compress(Chunk + ChunkHeaderSize, Size, Raw, RawNum, Flags) || Size <= 0 || Size > Bound)
		return false;
	Out.SetNum(int32(Start + ChunkHeaderSize + Size));
	Chunk = Out.GetData() + Start;
	const uint32 RawSize = uint32(RawNum);
	Put32(Chunk, uint32(Size));
	Put32(Chunk + 4, RawSize);
	Put32(Chunk + 8, ChunkCheck(uint32(Size), RawSize, Chunk + ChunkHeaderSize));
	return true;
}
} // namespace UE::Core::CompressedStream
