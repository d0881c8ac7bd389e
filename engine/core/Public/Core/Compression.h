// FCompression: the registry of compression formats by name, and one-shot compression through them. "Oodle" is
// served by zstd. Tests may register their own formats (a failing one, say) or remove one.
#pragma once

#include "Core/Name.h"

#include <memory>

enum ECompressionFlags : uint32
{
	COMPRESS_NoFlags = 0,
	COMPRESS_BiasSize = 0x10,
	COMPRESS_BiasSpeed = 0x20,
};

class ICompressionFormat
{
public:
	virtual ~ICompressionFormat() = default;
	virtual FName GetCompressionFormatName() const = 0;
	// The largest output Compress can produce for RawSize bytes.
	virtual int64 GetCompressedBufferSize(int64 RawSize) const = 0;
	// Compresses into Out (OutSize bytes of room); sets OutSize to the bytes produced. False on failure.
	virtual bool Compress(void* Out, int64& OutSize, const void* In, int64 InSize, ECompressionFlags Flags) = 0;
	// Decompresses exactly OutSize bytes; false when the input is damaged or holds another amount.
	virtual bool Uncompress(void* Out, int64 OutSize, const void* In, int64 InSize) = 0;
};

// Formats may be used from any thread; a format stays alive while a caller holds it, even if it is replaced.
struct FCompression
{
	// Null when no format has that name.
	static std::shared_ptr<ICompressionFormat> FindFormat(FName FormatName);
	static bool IsFormatValid(FName FormatName) { return FindFormat(FormatName) != nullptr; }
	// Registers under the format's own name and returns the format it replaced, if any, so tests can restore it.
	static std::shared_ptr<ICompressionFormat> RegisterFormat(std::shared_ptr<ICompressionFormat> Format);
	// Removes and returns the format.
	static std::shared_ptr<ICompressionFormat> UnregisterFormat(FName FormatName);

	// The worst-case compressed size of RawSize bytes, or -1 for an unknown format.
	static int32 CompressMemoryBound(FName FormatName, int32 RawSize, ECompressionFlags Flags = COMPRESS_NoFlags);
	// CompressedSize holds the room in Compressed on entry and the bytes produced on return.
	static bool CompressMemory(FName FormatName, void* Compressed, int32& CompressedSize, const void* Raw,
	                           int32 RawSize, ECompressionFlags Flags = COMPRESS_NoFlags);
	// RawSize is the exact size the data decompresses to.
	static bool UncompressMemory(FName FormatName, void* Raw, int32 RawSize, const void* Compressed,
	                             int32 CompressedSize, ECompressionFlags Flags = COMPRESS_NoFlags);
};

inline const FName NAME_Oodle("Oodle");
