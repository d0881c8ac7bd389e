#include "Core/CompressingMemoryWriter.h"

#include "CompressedStreamFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace UE::Core::CompressedStream;

namespace
{
// A chunk is handed over once the writing is this far past its end: the patches writers make (sizes and counts
// filled in after what they cover) reach back less than this, so chunks are rarely taken back.
constexpr int64 HandOverMargin = 64 * 1024;
// The stream's raw bytes start with the array's int32 count: byte I of the array is raw byte I + 4.
constexpr int64 CountBytes = 4;
// An idle worker is woken once this many chunks wait for it.
constexpr int32 WakeChunks = 4;

// One worker of its own: the shared pools may be held by game work (or by tests), and a save waiting for them
// would wait for that too.
FQueuedThreadPool& CompressionPool()
{
	static FQueuedThreadPool Pool(1, "Compression");
	return Pool;
}

int32 ChunkOfRaw(int64 RawPosition)
{
	return int32(RawPosition / MaxChunkRawSize);
}
} // namespace

FCompressingMemoryWriter::FCompressingMemoryWriter(TArray<uint8>& InBytes, TArray<uint8>& InCompressed, bool bCompress,
                                                   FName FormatName, ECompressionFlags InFlags, bool bIsPersistent)
    : Bytes(InBytes), Compressed(InCompressed), Flags(InFlags), Task(this)
{
	SetIsSaving(true);
	SetIsPersistent(bIsPersistent);
	SetUEVer(FPackageFileVersion::Current());
	SetEngineVer(FEngineVersion::Current());
	// The bytes the array holds from its last use stay as room to write over (see End).
	Compressed.Reset();
	NextHandOverAt = std::numeric_limits<int64>::max();
	UpdateAppendEnd();
	if (!bCompress)
		return;
	Format = FCompression::FindFormat(FormatName);
	const int64 FirstBound = Format ? Format->GetCompressedBufferSize(MaxChunkRawSize) : -1;
	if (FirstBound < 0)
	{
		bFailed = true;
		return;
	}
	// The header, then room for the first chunk, which is compressed last.
	Compressed.SetNum(int32(HeaderSize + ChunkHeaderSize + FirstBound));
	ChunkStarts.Add(HeaderSize);
	NextHandOverAt = 2 * MaxChunkRawSize + HandOverMargin - CountBytes;
	UpdateAppendEnd();
}

FCompressingMemoryWriter::~FCompressingMemoryWriter()
{
	WaitForWorker();
	Close();
}

bool FCompressingMemoryWriter::Close()
{
	// Shrinking keeps the memory and moves nothing, so the worker may go on reading what it was handed.
	Bytes.resize(size_t(End));
	UpdateAppendEnd();
	return !IsError();
}

void FCompressingMemoryWriter::Serialize(void* Data, int64 Num)
{
	// The usual write: at the end, into room the array already holds, short of the next hand-over.
	if (Num > 0 && Offset == End && Num <= AppendEnd - Offset && !IsError())
	{
		UE::Core::CopyBytes(Bytes.data() + Offset, Data, Num);
		Offset += Num;
		End = Offset;
		return;
	}
	SerializeRest(Data, Num);
}

void FCompressingMemoryWriter::SerializeRest(void* Data, int64 Num)
{
	if (Num <= 0 || IsError())
		return;
	// Byte arrays are indexed by int32; nothing is written once the stream is complete.
	if (bFinished || Num > std::numeric_limits<int32>::max() - Offset)
	{
		SetError();
		return;
	}
	const int64 WriteEnd = Offset + Num;
	if (Offset < End)
		TakeBack(Offset, std::min<int64>(Num, End - Offset));
	if (size_t(WriteEnd) > Bytes.size())
		Grow(WriteEnd);
	std::memcpy(Bytes.GetData() + Offset, Data, size_t(Num));
	Offset = WriteEnd;
	End = std::max(End, WriteEnd);
	if (Offset >= NextHandOverAt)
		HandOver();
}

void FCompressingMemoryWriter::Patch(int64 Position, const void* Data, int64 Num)
{
	if (Num <= 0 || IsError())
		return;
	if (bFinished || Position < 0 || Num > End - Position)
	{
		SetError();
		return;
	}
	// The usual patch (a count or size just behind the writing) reaches no chunk that was handed over.
	if (Position + CountBytes < int64(Ready) * MaxChunkRawSize)
		TakeBack(Position, Num);
	UE::Core::CopyBytes(Bytes.GetData() + Position, Data, Num);
}

void FCompressingMemoryWriter::Grow(int64 NewNum)
{
	if (size_t(NewNum) > Bytes.capacity())
	{
		// The worker reads the array where it is: it must be done before the memory moves. Only the bytes written
		// so far move with it.
		WaitForWorker();
		Bytes.resize(size_t(End));
		constexpr int64 FirstCapacity = 1024;
		Bytes.reserve(size_t(std::max({NewNum, FirstCapacity, int64(Bytes.capacity()) * 2})));
	}
	// Room is made ahead of the writes in small steps (a fill, past the written end, so nothing the worker reads
	// changes): a body a little larger than the last costs a little filling.
	constexpr int64 Step = 64 * 1024;
	const int64 Room = std::max(NewNum, std::min<int64>(NewNum + Step, Bytes.capacity()));
	Bytes.resize(size_t(Room));
	UpdateAppendEnd();
}

void FCompressingMemoryWriter::UpdateAppendEnd()
{
	// Before the next hand-over, within the room there is and the int32 the byte array's count allows.
	AppendEnd =
	    bFinished ? 0 : std::min({NextHandOverAt - 1, int64(Bytes.size()), int64(std::numeric_limits<int32>::max())});
}

void FCompressingMemoryWriter::HandOver()
{
	// Chunks [1, NewReady) end at least the margin before the writing position.
	const int32 NewReady = ChunkOfRaw(Offset + CountBytes - HandOverMargin);
	if (NewReady > Ready)
	{
		int32 Waiting = 0;
		{
			std::lock_guard Lock(Mutex);
			// A failed stream is not worth more work.
			if (bFailed)
			{
				NextHandOverAt = std::numeric_limits<int64>::max();
				UpdateAppendEnd();
				return;
			}
			Base = Bytes.GetData();
			Ready = NewReady;
			Waiting = Ready - Next;
		}
		// A worker still running takes the new chunks itself; one that has stopped is started again once a few
		// chunks wait (waking it costs about as much as a tenth of a chunk), or the chunks are compressed by Finish.
		if (Waiting >= WakeChunks && Task.IsDone())
			Task.StartBackgroundTask(&CompressionPool());
	}
	NextHandOverAt = (int64(Ready) + 1) * MaxChunkRawSize + HandOverMargin - CountBytes;
	UpdateAppendEnd();
}

void FCompressingMemoryWriter::WaitForWorker()
{
	Task.EnsureCompletion(true);
}

void FCompressingMemoryWriter::TakeBack(int64 Position, int64 Num)
{
	// The first chunk is compressed last whatever happens to it.
	const int32 First = std::max(1, ChunkOfRaw(Position + CountBytes));
	const int32 Last = ChunkOfRaw(Position + CountBytes + Num - 1);
	if (!Format || Last < 1 || First >= Ready)
		return;
	WaitForWorker();
	if (First < Next)
	{
		Compressed.SetNum(int32(ChunkStarts[First]));
		ChunkStarts.SetNum(First);
	}
	{
		std::lock_guard Lock(Mutex);
		Ready = First;
		Next = std::min(Next, First);
	}
	// Handed over again once the writing has moved on past this write.
	NextHandOverAt = std::max((int64(Ready) + 1) * MaxChunkRawSize - CountBytes, Position + Num) + HandOverMargin;
	UpdateAppendEnd();
}

void FCompressingMemoryWriter::CompressReadyChunks()
{
	for (;;)
	{
		const uint8* Raw = nullptr;
		{
			std::lock_guard Lock(Mutex);
			if (bFailed || Next >= Ready)
				return;
			Raw = Base + int64(Next) * MaxChunkRawSize - CountBytes;
		}
		ChunkStarts.Add(Compressed.Num());
		const bool bOk = AppendChunk(Compressed, *Format, Flags, Raw, MaxChunkRawSize);
		std::lock_guard Lock(Mutex);
		if (bOk)
			++Next;
		else
			bFailed = true;
	}
}

bool FCompressingMemoryWriter::Finish()
{
	if (bFinished)
	{
		WaitForWorker();
		return false;
	}
	bFinished = true;
	Close();
	const int64 RawSize = int64(Bytes.Num()) + CountBytes;
	const int64 ChunkCount = (RawSize + MaxChunkRawSize - 1) / MaxChunkRawSize;
	bool bOk = Format && !IsError();
	// The chunks handed over stay the worker's (one that is idle is started for those still waiting); this thread
	// compresses the rest meanwhile: the chunks after them, the last one possibly short, and the first chunk.
	int32 Handed = 1;
	if (bOk)
	{
		bool bStart = false;
		{
			std::lock_guard Lock(Mutex);
			Handed = Ready;
			bStart = !bFailed && Next < Ready;
		}
		if (bStart && Task.IsDone())
			Task.StartBackgroundTask(&CompressionPool());
	}
	thread_local TArray<uint8> Tail;
	thread_local TArray<int64> TailStarts;
	Tail.Reset();
	TailStarts.Reset();
	for (int64 K = Handed; bOk && K < ChunkCount; ++K)
	{
		TailStarts.Add(Tail.Num());
		const int64 From = K * MaxChunkRawSize;
		bOk = AppendChunk(Tail, *Format, Flags, Bytes.GetData() + From - CountBytes,
		                  std::min(MaxChunkRawSize, RawSize - From));
	}
	// The first chunk: the array's count, then its first bytes, compressed into the room kept at the front.
	thread_local TArray<uint8> FirstRaw;
	thread_local TArray<uint8> FirstChunk;
	if (bOk)
	{
		const int32 Count = Bytes.Num();
		const int64 FirstNum = std::min(MaxChunkRawSize, RawSize);
		FirstRaw.SetNum(int32(FirstNum));
		std::memcpy(FirstRaw.GetData(), &Count, CountBytes);
		std::memcpy(FirstRaw.GetData() + CountBytes, Bytes.GetData(), size_t(FirstNum - CountBytes));
		FirstChunk.Reset();
		bOk = AppendChunk(FirstChunk, *Format, Flags, FirstRaw.GetData(), FirstNum);
	}
	WaitForWorker();
	bOk = bOk && !bFailed;
	// Handed-over chunks a worker stopping just then did not take, then this thread's, in order after the worker's.
	for (int64 K = Next; bOk && K < Handed; ++K)
	{
		ChunkStarts.Add(Compressed.Num());
		bOk = AppendChunk(Compressed, *Format, Flags, Bytes.GetData() + K * MaxChunkRawSize - CountBytes,
		                  MaxChunkRawSize);
	}
	bOk = bOk && int64(Compressed.Num()) + Tail.Num() <= std::numeric_limits<int32>::max();
	if (bOk)
	{
		const int64 TailAt = Compressed.Num();
		for (const int64 Start : TailStarts)
			ChunkStarts.Add(TailAt + Start);
		Compressed.insert(Compressed.end(), Tail.begin(), Tail.end());
	}
	if (!bOk)
	{
		Compressed.Empty();
		return false;
	}
	const int64 Room = (ChunkStarts.Num() > 1 ? ChunkStarts[1] : Compressed.Num()) - HeaderSize;
	const int64 Rest = Compressed.Num() - HeaderSize - Room;
	uint8* Stream = Compressed.GetData();
	std::memmove(Stream + HeaderSize + FirstChunk.Num(), Stream + HeaderSize + Room, size_t(Rest));
	std::memcpy(Stream + HeaderSize, FirstChunk.GetData(), size_t(FirstChunk.Num()));
	Compressed.SetNum(int32(HeaderSize + FirstChunk.Num() + Rest));
	Stream = Compressed.GetData();
	Put32(Stream, StreamMagic);
	Put32(Stream + 4, uint32(ChunkCount));
	Put64(Stream + 8, RawSize);
	return true;
}
