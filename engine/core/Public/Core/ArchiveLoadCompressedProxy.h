// FArchiveLoadCompressedProxy: a loading archive over a stream written by FArchiveSaveCompressedProxy. An unknown
// format or a damaged stream sets the error flag; reads past the end or through damage yield zeros.
#pragma once

#include "Core/Archive.h"
#include "Core/Compression.h"

#include <memory>

class FArchiveLoadCompressedProxy : public FArchive
{
public:
	// In must outlive the proxy. The stream's framing is checked here; chunk contents are checked when read.
	FArchiveLoadCompressedProxy(const TArray<uint8>& In, FName FormatName, ECompressionFlags Flags = COMPRESS_NoFlags);

	void Serialize(void* Data, int64 Num) override;
	int64 Tell() override { return Position; }
	// The uncompressed size.
	int64 TotalSize() override { return RawSize; }
	void Seek(int64 NewPosition) override;
	FString GetArchiveName() const override { return "FArchiveLoadCompressedProxy"; }
	// Where the chunk holding RawPosition ends (the uncompressed size past the last chunk): a read from one chunk's
	// start to another's end decompresses in place.
	int64 ChunkEndAfter(int64 RawPosition) const;

private:
	struct FChunk
	{
		int64 Offset; // of the compressed bytes in the stream
		int64 RawStart;
		uint32 CompressedSize;
		uint32 RawSize;
		uint32 Check;
	};
	bool ReadFraming();
	bool LoadChunkAt(int64 RawPosition);
	// The chunk that starts at RawPosition when all of it lies within the next Num bytes (only the chunk after the
	// last one read is tried); INDEX_NONE otherwise.
	int32 WholeChunkAt(int64 RawPosition, int64 Num) const;

	const TArray<uint8>& Compressed;
	std::shared_ptr<ICompressionFormat> Format;
	TArray<FChunk> Chunks;
	TArray<uint8> Current;
	int32 CurrentChunk = INDEX_NONE;
	int32 NextChunk = 0;
	int64 RawSize = 0;
	int64 Position = 0;
};
