// FCompressingMemoryWriter: a memory writer whose bytes are compressed on a worker thread while they are still being
// written. Finish gives exactly the stream FArchiveSaveCompressedProxy makes of `Proxy << Bytes` (the byte array
// with its count in front, in the same chunks), so a file is the same whichever of the two made it; only the time
// it takes differs. A chunk goes to the worker once the writing has moved well past its end; the first chunk holds
// the array's count and whatever a caller patches in at the start, so it is compressed last. A write or patch into
// a chunk already handed over takes that chunk and every later one back, so what is compressed is always what was
// written last.
#pragma once

#include "Async/AsyncWork.h"
#include "Core/Compression.h"
#include "Core/MemoryArchive.h"

#include <memory>
#include <mutex>

class FCompressingMemoryWriter : public FMemoryArchive
{
public:
	// Bytes is written from the start and holds exactly what was written once the writer is closed, finished or
	// destroyed; until then it may hold more (what it held before is written over, so a reused array costs neither
	// growth nor a fill). Compressed receives the stream; the worker writes into it while the writing goes on, so
	// neither array may be touched before Close, Finish or destruction. Without bCompress this is a plain memory
	// writer and Finish refuses.
	FCompressingMemoryWriter(TArray<uint8>& Bytes, TArray<uint8>& Compressed, bool bCompress, FName FormatName,
	                         ECompressionFlags Flags = COMPRESS_NoFlags, bool bIsPersistent = false);
	// Waits for the worker.
	~FCompressingMemoryWriter() override;
	FCompressingMemoryWriter(const FCompressingMemoryWriter&) = delete;
	FCompressingMemoryWriter& operator=(const FCompressingMemoryWriter&) = delete;

	void Serialize(void* Data, int64 Num) override;
	void Patch(int64 Position, const void* Data, int64 Num) override;
	int64 TotalSize() override { return End; }
	// Cuts Bytes to what was written; writing may go on after.
	bool Close() override;
	FString GetArchiveName() const override { return "FCompressingMemoryWriter"; }

	bool IsCompressing() const { return Format != nullptr; }
	// Compresses what is left and completes the stream in Compressed. False (Compressed empty) for an unknown
	// format, a failed compression, a writer without compression or one in error; nothing can be written after.
	bool Finish();

private:
	struct FCompressTask : FNonAbandonableTask
	{
		FCompressingMemoryWriter* Writer = nullptr;
		explicit FCompressTask(FCompressingMemoryWriter* InWriter) : Writer(InWriter) {}
		void DoWork() { Writer->CompressReadyChunks(); }
	};

	// Worker: compresses handed-over chunks in order until none is left.
	void CompressReadyChunks();
	// Hands over every chunk the writing has moved far enough past, and starts the worker when it is idle.
	void HandOver();
	void WaitForWorker();
	// A write at [Position, Position + Num): takes back the handed-over chunks it reaches.
	void TakeBack(int64 Position, int64 Num);
	void Grow(int64 NewNum);
	// Every write but the usual one (see Serialize).
	void SerializeRest(void* Data, int64 Num);
	void UpdateAppendEnd();

	TArray<uint8>& Bytes;
	TArray<uint8>& Compressed;
	std::shared_ptr<ICompressionFormat> Format;
	ECompressionFlags Flags;
	// The bytes written; Bytes holds at least as many (the rest is room, see Grow).
	int64 End = 0;
	// Offset at which the next chunk can be handed over.
	int64 NextHandOverAt = 0;
	// Writes at the end that stay below this are appended with no other step (see UpdateAppendEnd).
	int64 AppendEnd = 0;
	bool bFinished = false;

	// Shared with the worker under Mutex: the chunks [Next, Ready) wait for it, read from Base. The worker alone
	// appends to Compressed and ChunkStarts while it runs; this thread touches them only once it has waited.
	std::mutex Mutex;
	const uint8* Base = nullptr;
	int32 Ready = 1;
	int32 Next = 1;
	bool bFailed = false;
	// Where each compressed chunk's frame starts in Compressed (chunk 0's place is kept free at the front).
	TArray<int64> ChunkStarts;
	FAsyncTask<FCompressTask> Task;
};
