/*
 * Packs a byte stream into framed chunks of at most 128 KiB of raw data and reads it back from any
 * position. The saver gathers small writes in Pending, compresses each time a chunk fills, and
 * fills in the header's totals in Flush, which the destructor also calls. The loader checks the
 * framing of the whole stream once, in its constructor, and builds a table of chunks from it; a
 * chunk's bytes are checked and decompressed only when a read reaches them. After an error, writes
 * are ignored and reads yield zeros.
 */
#include "Core/ArchiveLoadCompressedProxy.h"
#include "Core/ArchiveSaveCompressedProxy.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "CompressedStreamFormat.h"

using namespace UE::Core::CompressedStream;

FArchiveSaveCompressedProxy::FArchiveSaveCompressedProxy(TArray<uint8>& Out, FName FormatName,
                                                         ECompressionFlags InFlags)
    : Compressed(Out), Format(FCompression::FindFormat(FormatName)), Flags(InFlags)
{
	SetIsSaving(true);
	SetIsPersistent(true);
	SetEngineVer(FEngineVersion::Current());
	Compressed.Reset();
	if (!Format)
	{
		SetError();
		return;
	}
	// The chunk count and raw size stay zero until Flush. A stream with no writes is these 16
	// bytes alone, which the loader accepts as empty.
	Compressed.SetNumZeroed(HeaderSize);
	Put32(Compressed.GetData(), StreamMagic);
	Pending.Reserve(MaxChunkRawSize);
}

FArchiveSaveCompressedProxy::~FArchiveSaveCompressedProxy()
{
	Flush();
}

// The whole output is dropped because a failed AppendChunk may leave a partial chunk at its end.
void FArchiveSaveCompressedProxy::Fail()
{
	SetError();
	Compressed.Empty();
	Pending.Empty();
}

void FArchiveSaveCompressedProxy::Serialize(void* Data, int64 Num)
{
	if (Num <= 0 || IsError())
		return;
	const uint8* Bytes = static_cast<const uint8*>(Data);
	while (Num > 0 && !IsError())
	{
		// Whole chunks of a large write are compressed where they are, without a copy.
		if (Pending.IsEmpty() && Num >= MaxChunkRawSize)
		{
			CompressChunk(Bytes, MaxChunkRawSize);
			Bytes += MaxChunkRawSize;
			Num -= MaxChunkRawSize;
			RawWritten += MaxChunkRawSize;
			continue;
		}
		// With 100000 bytes pending, a write of 200000 first takes 31072 to fill the chunk, then
		// sends 131072 straight to CompressChunk and leaves 37856 pending.
		const int64 Take = std::min<int64>(Num, MaxChunkRawSize - Pending.Num());
		Pending.Append(Bytes, int32(Take));
		Bytes += Take;
		Num -= Take;
		RawWritten += Take;
		if (Pending.Num() == MaxChunkRawSize)
			CompressPending();
	}
}

void FArchiveSaveCompressedProxy::CompressPending()
{
	if (Pending.IsEmpty() || IsError())
		return;
	CompressChunk(Pending.GetData(), Pending.Num());
	Pending.Reset();
}

void FArchiveSaveCompressedProxy::CompressChunk(const uint8* Raw, int64 RawNum)
{
	if (IsError())
		return;
	if (!AppendChunk(Compressed, *Format, Flags, Raw, RawNum))
		return Fail();
	++ChunkCount;
}

// May be called between writes: it ends the current chunk early, and later writes start another.
// The error test must come before the header is touched, since Fail leaves the array empty.
void FArchiveSaveCompressedProxy::Flush()
{
	CompressPending();
	if (IsError())
		return;
	Put32(Compressed.GetData() + 4, ChunkCount);
	Put64(Compressed.GetData() + 8, RawWritten);
}

// Compressed chunks can't be rewritten, so only a seek to the current position is accepted.
void FArchiveSaveCompressedProxy::Seek(int64 Position)
{
	if (Position != RawWritten)
		SetError();
}

FArchiveLoadCompressedProxy::FArchiveLoadCompressedProxy(const TArray<uint8>& In, FName FormatName, ECompressionFlags)
    : Compressed(In), Format(FCompression::FindFormat(FormatName))
{
	SetIsLoading(true);
	SetIsPersistent(true);
	// The format is tested first because ReadFraming calls it.
	if (!Format || !ReadFraming())
	{
		SetError();
		Chunks.Empty();
		RawSize = 0;
	}
}

bool FArchiveLoadCompressedProxy::ReadFraming()
{
	const int64 Size = Compressed.Num();
	const uint8* Data = Compressed.GetData();
	if (Size < HeaderSize || Get32(Data) != StreamMagic)
		return false;
	const uint32 Count = Get32(Data + 4);
	const int64 Expected = Get64(Data + 8);
	// Each chunk needs at least its 12-byte header, so this bounds the table before memory is
	// reserved: a 100-byte stream can announce at most 7.
	if (Count > (Size - HeaderSize) / ChunkHeaderSize)
		return false;
	const int64 MaxCompressed = Format->GetCompressedBufferSize(MaxChunkRawSize);
	Chunks.Reserve(int32(Count));
	int64 Offset = HeaderSize;
	int64 RawStart = 0;
	for (uint32 I = 0; I < Count; ++I)
	{
		if (Size - Offset < ChunkHeaderSize)
			return false;
		FChunk Chunk{Offset + ChunkHeaderSize, RawStart, Get32(Data + Offset), Get32(Data + Offset + 4),
		             Get32(Data + Offset + 8)};
		// Refusing empty chunks keeps RawStart strictly rising, which the binary searches rely on,
		// and makes every chunk read advance.
		if (Chunk.CompressedSize == 0 || Chunk.CompressedSize > MaxCompressed ||
		    Chunk.CompressedSize > Size - Chunk.Offset || Chunk.RawSize == 0 || Chunk.RawSize > MaxChunkRawSize)
			return false;
		Chunks.Add(Chunk);
		Offset = Chunk.Offset + Chunk.CompressedSize;
		RawStart += Chunk.RawSize;
	}
	// Nothing may follow the last chunk, and the chunks must add up to the announced size.
	if (Offset != Size || RawStart != Expected)
		return false;
	RawSize = RawStart;
	return true;
}

bool FArchiveLoadCompressedProxy::LoadChunkAt(int64 RawPosition)
{
	if (CurrentChunk != INDEX_NONE)
	{
		const FChunk& C = Chunks[CurrentChunk];
		if (RawPosition >= C.RawStart && RawPosition < C.RawStart + C.RawSize)
			return true;
	}
	// Finds the first chunk starting after the position; the one before it holds the position.
	// With starts 0, 131072 and 262144, position 200000 gives chunk 1.
	const auto It = std::upper_bound(Chunks.begin(), Chunks.end(), RawPosition,
	                                 [](int64 Pos, const FChunk& C) { return Pos < C.RawStart; });
	if (It == Chunks.begin())
		return false;
	const int32 Index = int32(It - Chunks.begin()) - 1;
	const FChunk& C = Chunks[Index];
	const uint8* Source = Compressed.GetData() + C.Offset;
	// Current is about to be overwritten, so a failure below must not leave it marked as holding a
	// chunk.
	CurrentChunk = INDEX_NONE;
	if (ChunkCheck(C.CompressedSize, C.RawSize, Source) != C.Check)
		return false;
	Current.SetNum(int32(C.RawSize));
	if (!Format->Uncompress(Current.GetData(), C.RawSize, Source, C.CompressedSize))
		return false;
	CurrentChunk = Index;
	NextChunk = Index + 1;
	return true;
}

// A position exactly on a boundary belongs to the chunk starting there, so the result is that
// chunk's end.
int64 FArchiveLoadCompressedProxy::ChunkEndAfter(int64 RawPosition) const
{
	const auto It = std::upper_bound(Chunks.begin(), Chunks.end(), RawPosition,
	                                 [](int64 Pos, const FChunk& C) { return Pos < C.RawStart; });
	if (It == Chunks.begin())
		return RawSize;
	const FChunk& C = *(It - 1);
	return std::min(C.RawStart + int64(C.RawSize), RawSize);
}

int32 FArchiveLoadCompressedProxy::WholeChunkAt(int64 RawPosition, int64 Num) const
{
	// Reads go forward: the chunk after the last one read is the one asked for next.
	const int32 Index = NextChunk;
	// No search is made here. After a seek the guess may miss; LoadChunkAt then finds the chunk
	// and sets NextChunk anew.
	if (Index >= Chunks.Num())
		return INDEX_NONE;
	const FChunk& C = Chunks[Index];
	return C.RawStart == RawPosition && Num >= C.RawSize ? Index : INDEX_NONE;
}

void FArchiveLoadCompressedProxy::Serialize(void* Data, int64 Num)
{
	if (Num <= 0)
		return;
	// Reading past the end fails as a whole, with no partial data.
	if (IsError() || Num > RawSize - Position)
	{
		SetError();
		std::memset(Data, 0, size_t(Num));
		return;
	}
	uint8* Out = static_cast<uint8*>(Data);
	int64 Done = 0;
	while (Done < Num)
	{
		// A whole chunk wanted from its start is decompressed where it is wanted, not through the chunk buffer.
		if (const int32 Whole = WholeChunkAt(Position + Done, Num - Done); Whole != INDEX_NONE)
		{
			const FChunk& C = Chunks[Whole];
			const uint8* Source = Compressed.GetData() + C.Offset;
			// This path leaves Current and CurrentChunk alone, so the buffered chunk stays usable.
			if (ChunkCheck(C.CompressedSize, C.RawSize, Source) != C.Check ||
			    !Format->Uncompress(Out + Done, C.RawSize, Source, C.CompressedSize))
			{
				SetError();
				std::memset(Data, 0, size_t(Num));
				return;
			}
			Done += C.RawSize;
			NextChunk = Whole + 1;
			continue;
		}
		if (!LoadChunkAt(Position + Done))
		{
			// The whole request is zeroed, including parts already copied, and Position stays put.
			SetError();
			std::memset(Data, 0, size_t(Num));
			return;
		}
		const FChunk& C = Chunks[CurrentChunk];
		// For position 200000 in the chunk starting at 131072, Within is 68928, leaving at most
		// 62144 bytes to take.
		const int64 Within = Position + Done - C.RawStart;
		const int64 Take = std::min<int64>(Num - Done, C.RawSize - Within);
		std::memcpy(Out + Done, Current.GetData() + Within, size_t(Take));
		Done += Take;
	}
	Position += Num;
}

void FArchiveLoadCompressedProxy::Seek(int64 NewPosition)
{
	if (NewPosition < 0 || NewPosition > RawSize)
		SetError();
	else
		Position = NewPosition;
}
