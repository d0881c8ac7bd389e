// What a tagged read expects of a struct's stream, worked out once per struct and kind of archive: the members
// that could have been written, in order, each with the fixed bytes of its tag laid out as one masked pattern and
// how its value is read. A stream is matched against the next expected member in one compare; any other tag is
// matched by name as before.
#pragma once

#include "TaggedStream.h"

#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class UStruct;

namespace UE::Object::Private
{
// The rule that decides which members a stream can hold, by the archive's flags.
inline bool ShouldSerializeTagged(EPropertyFlags Flags, bool bSaveGame, bool bPersistent, bool bDuplicate)
{
	if (Flags & CPF_Deprecated)
		return false;
	if (bSaveGame && !(Flags & CPF_SaveGame))
		return false;
	if ((Flags & CPF_Transient) && bPersistent)
		return false;
	if ((Flags & CPF_DuplicateTransient) && bDuplicate)
		return false;
	return true;
}

// A piece of a tag's pattern: 16 bytes and which of them count.
struct alignas(16) FTaggedTagPiece
{
	uint8 Pattern[16];
	uint8 Mask[16];
};

struct FTaggedReadStep
{
	FProperty* Property = nullptr;
	const FProperty::FTaggedType* Kind = nullptr;
	// The member's place in the struct's GetAllProperties().
	int32 Index = 0;
	// The property's place and element size in its container and its element count, so a value read with its tag
	// needs nothing from the property itself.
	int32 ValueOffset = 0;
	int32 ElementSize = 0;
	int32 ArrayDim = 1;
	// False for members whose type cannot be stored.
	bool bSerializable = false;
	// Whether the tag is tried against the pattern (members that cannot be stored go the general way).
	bool bMatch = false;
	bool bBool = false;
	FProperty::FTaggedType::EText TextValue = FProperty::FTaggedType::EText::No;
	// Bytes of the tag (name, type, size, index, the bool's value, type names, guid flag) and the value bytes of a
	// number, read with its tag.
	int32 Total = 0;
	int32 HeadNum = 0;
	int32 RawBytes = 0;
	// The same for a native struct whose value is its own bytes when the archive uses double-precision math.
	int32 DoubleRawBytes = 0;
	// The pattern: Chunks pieces of 16 bytes at Plan.Chunks[FirstChunk...], the last one covering the tag's last 16
	// bytes; each piece's mask leaves out the size, the index and the bool's value.
	int32 FirstChunk = 0;
	int32 Chunks = 0;
	// Plan.Chunks + FirstChunk, set once the plan is made.
	const FTaggedTagPiece* Pieces = nullptr;
	// The value bytes read with the tag in archives of double-precision math (RawBytes or DoubleRawBytes).
	int32 RawBytesDouble = 0;
};

struct FTaggedReadPlan
{
	// What it was made for: the struct, the archive kind and the layout epoch then.
	const UStruct* Struct = nullptr;
	uint32 Key = 0;
	uint64 Epoch = 0;
	TArray<FTaggedReadStep> Steps;
	// A struct's default value, found on the first read of one (see ReadTaggedStruct).
	mutable std::atomic<const void*> StructDefaults{nullptr};
	// For each member index of the struct, and one past the last, the first step at or after it.
	TArray<int32> StepFrom;
	// Pattern and mask of every piece of every step.
	using FChunk = FTaggedTagPiece;
	TArray<FChunk> Chunks;

	// Whether the bytes at Bytes (at least Step.Total of them) are the step's tag but for its size, index and
	// bool value.
	[[gnu::always_inline]] bool Matches(const FTaggedReadStep& Step, const uint8* Bytes) const
	{
		const FChunk* C = Step.Pieces;
		const int32 Last = Step.Chunks - 1;
#if defined(__SSE2__)
		auto Piece = [](const uint8* At, const FChunk& Chunk)
		{
			const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
			return _mm_and_si128(_mm_xor_si128(X, _mm_load_si128(reinterpret_cast<const __m128i*>(Chunk.Pattern))),
			                     _mm_load_si128(reinterpret_cast<const __m128i*>(Chunk.Mask)));
		};
		__m128i Diff = Piece(Bytes + Step.Total - 16, C[Last]);
		// Most tags are two to four pieces: those are compared at fixed places.
		switch (Last)
		{
		default:
			for (int32 I = 3; I < Last; ++I)
				Diff = _mm_or_si128(Diff, Piece(Bytes + I * 16, C[I]));
			[[fallthrough]];
		case 3:
			Diff = _mm_or_si128(Diff, Piece(Bytes + 32, C[2]));
			[[fallthrough]];
		case 2:
			Diff = _mm_or_si128(Diff, Piece(Bytes + 16, C[1]));
			[[fallthrough]];
		case 1:
			Diff = _mm_or_si128(Diff, Piece(Bytes, C[0]));
			[[fallthrough]];
		case 0:
			break;
		}
		return _mm_movemask_epi8(_mm_cmpeq_epi8(Diff, _mm_setzero_si128())) == 0xFFFF;
#else
		uint64 Diff = 0;
		auto Piece = [&](const uint8* At, const FChunk& Chunk)
		{
			for (int32 H = 0; H < 16; H += 8)
			{
				uint64 X, P, M;
				std::memcpy(&X, At + H, 8);
				std::memcpy(&P, Chunk.Pattern + H, 8);
				std::memcpy(&M, Chunk.Mask + H, 8);
				Diff |= (X ^ P) & M;
			}
		};
		for (int32 I = 0; I < Last; ++I)
			Piece(Bytes + I * 16, C[I]);
		Piece(Bytes + Step.Total - 16, C[Last]);
		return Diff == 0;
#endif
	}
};

// The plan for reading Struct's members through Ar (its save-game, persistent and duplicate flags decide which
// members a stream can hold). Made on first use and again once any struct's members or any member's flags have
// changed since, so a stale plan is never used. Plans stay alive for the process.
const FTaggedReadPlan& TaggedReadPlanFor(const UStruct* Struct, const FArchive& Ar);
} // namespace UE::Object::Private
