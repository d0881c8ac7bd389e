// FArchiveSaveCompressedProxy: a saving archive that compresses what it is given into a byte array, in chunks,
// with a registered compression format. FArchiveLoadCompressedProxy reads the result back.
#pragma once

#include "Core/Archive.h"
#include "Core/Compression.h"

#include <memory>

class FArchiveSaveCompressedProxy : public FArchive
{
public:
	// Out is replaced by the stream. An unknown format sets the error flag at once and leaves Out empty; a
	// compression failure later sets it and empties Out, so a caller never keeps a partial stream.
	FArchiveSaveCompressedProxy(TArray<uint8>& Out, FName FormatName, ECompressionFlags Flags = COMPRESS_NoFlags);
	~FArchiveSaveCompressedProxy() override;

	void Serialize(void* Data, int64 Num) override;
	// Compresses what is pending; Out then holds a complete stream of everything written so far.
	void Flush() override;
	int64 Tell() override { return RawWritten; }
	int64 TotalSize() override { return RawWritten; }
	// A compressed stream is written front to back; seeking anywhere else sets the error flag.
	void Seek(int64 Position) override;
	FString GetArchiveName() const override { return "FArchiveSaveCompressedProxy"; }

private:
	void CompressPending();
	void CompressChunk(const uint8* Raw, int64 RawNum);
	void Fail();

	TArray<uint8>& Compressed;
	std::shared_ptr<ICompressionFormat> Format;
	ECompressionFlags Flags;
	TArray<uint8> Pending;
	int64 RawWritten = 0;
	uint32 ChunkCount = 0;
};
