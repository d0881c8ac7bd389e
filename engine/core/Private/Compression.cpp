/*
 * Keeps a process-wide table of compression formats by name and runs memory blocks through them.
 * The memory calls look up a format under the registry lock, hold it by shared pointer and run the
 * codec after the lock is released, so a format can be unregistered while another thread still
 * uses it. The table starts with one built-in entry, whose codec is zstd. Sizes are int32 in the
 * memory calls and int64 inside the formats.
 */
#include "Core/Compression.h"
#include "Core/Map.h"

#include <zstd.h>

#include <mutex>

namespace
{
// Contexts are reused per thread: making one per call costs more than compressing a small chunk.
struct FZstdContexts
{
	ZSTD_CCtx* Compress = ZSTD_createCCtx();
	ZSTD_DCtx* Decompress = ZSTD_createDCtx();
	~FZstdContexts()
	{
		ZSTD_freeCCtx(Compress);
		ZSTD_freeDCtx(Decompress);
	}
};

FZstdContexts& ThreadContexts()
{
	// Built on a thread's first use and freed when that thread ends, so the codec needs no lock
	// around its contexts.
	thread_local FZstdContexts Contexts;
	return Contexts;
}

class FZstdFormat final : public ICompressionFormat
{
public:
	explicit FZstdFormat(FName InName) : Name(InName) {}
	FName GetCompressionFormatName() const override { return Name; }
	int64 GetCompressedBufferSize(int64 RawSize) const override
	{
		return RawSize < 0 ? -1 : int64(ZSTD_compressBound(size_t(RawSize)));
	}
	bool Compress(void* Out, int64& OutSize, const void* In, int64 InSize, ECompressionFlags Flags) override
	{
		if (InSize < 0 || OutSize < 0)
			return false;
		// Speed is tested first: a call with both flags gets level 1, and one with neither gets
		// level 3.
		const int Level = (Flags & COMPRESS_BiasSpeed) ? 1 : (Flags & COMPRESS_BiasSize) ? 12 : 3;
		const size_t Result =
		    ZSTD_compressCCtx(ThreadContexts().Compress, Out, size_t(OutSize), In, size_t(InSize), Level);
		if (ZSTD_isError(Result))
			return false;
		// OutSize comes in as the capacity of Out and changes only on success.
		OutSize = int64(Result);
		return true;
	}
	bool Uncompress(void* Out, int64 OutSize, const void* In, int64 InSize) override
	{
		if (InSize < 0 || OutSize < 0)
			return false;
		const size_t Result =
		    ZSTD_decompressDCtx(ThreadContexts().Decompress, Out, size_t(OutSize), In, size_t(InSize));
		// A block that decodes to fewer bytes than requested fails too, such as 90 bytes for an
		// OutSize of 100.
		return !ZSTD_isError(Result) && Result == size_t(OutSize);
	}

private:
	FName Name;
};

struct FRegistry
{
	std::mutex Mutex;
	TMap<FName, std::shared_ptr<ICompressionFormat>> Formats;

	// Spelled out: this may run before the shared name constant of another unit is made.
	FRegistry() { Formats.Add(FName("Oodle"), std::make_shared<FZstdFormat>(FName("Oodle"))); }
};

FRegistry& Registry()
{
	static FRegistry* R = new FRegistry(); // usable from static destructors
	return *R;
}
} // namespace

std::shared_ptr<ICompressionFormat> FCompression::FindFormat(FName FormatName)
{
	FRegistry& R = Registry();
	std::lock_guard Lock(R.Mutex);
	return R.Formats.FindRef(FormatName);
}

std::shared_ptr<ICompressionFormat> FCompression::RegisterFormat(std::shared_ptr<ICompressionFormat> Format)
{
	if (!Format)
		return nullptr;
	FRegistry& R = Registry();
	std::lock_guard Lock(R.Mutex);
	std::shared_ptr<ICompressionFormat>& Slot = R.Formats.FindOrAdd(Format->GetCompressionFormatName());
	// The old format is moved out before the slot is overwritten. On a first registration the slot
	// is empty, so the caller gets null.
	std::shared_ptr<ICompressionFormat> Previous = std::move(Slot);
	Slot = std::move(Format);
	return Previous;
}

std::shared_ptr<ICompressionFormat> FCompression::UnregisterFormat(FName FormatName)
{
	FRegistry& R = Registry();
	std::lock_guard Lock(R.Mutex);
	std::shared_ptr<ICompressionFormat> Previous;
	R.Formats.RemoveAndCopyValue(FormatName, Previous);
	return Previous;
}

int32 FCompression::CompressMemoryBound(FName FormatName, int32 RawSize, ECompressionFlags Flags)
{
	const std::shared_ptr<ICompressionFormat> Format = FindFormat(FormatName);
	if (!Format || RawSize < 0)
		return -1;
	const int64 Bound = Format->GetCompressedBufferSize(RawSize);
	// A bound that does not fit int32 is reported as -1 rather than cut off. With the zstd codec a
	// RawSize of 2147483647 ends here, since its bound is larger than its input.
	return Bound < 0 || Bound > 0x7fffffff ? -1 : int32(Bound);
}

bool FCompression::CompressMemory(FName FormatName, void* Compressed, int32& CompressedSize, const void* Raw,
                                  int32 RawSize, ECompressionFlags Flags)
{
	const std::shared_ptr<ICompressionFormat> Format = FindFormat(FormatName);
	// The codec works on a copy, so CompressedSize keeps the caller's capacity when compression
	// fails.
	int64 Size = CompressedSize;
	if (!Format || RawSize < 0 || !Format->Compress(Compressed, Size, Raw, RawSize, Flags))
		return false;
	CompressedSize = int32(Size);
	return true;
}

bool FCompression::UncompressMemory(FName FormatName, void* Raw, int32 RawSize, const void* Compressed,
                                    int32 CompressedSize, ECompressionFlags Flags)
{
	const std::shared_ptr<ICompressionFormat> Format = FindFormat(FormatName);
	return Format && RawSize >= 0 && CompressedSize >= 0 &&
	       Format->Uncompress(Raw, RawSize, Compressed, CompressedSize);
}
