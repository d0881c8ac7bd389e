#include "QVLBodyBuffer.h"

#include <mutex>

namespace
{
struct FBlock
{
	std::unique_ptr<uint8[]> Bytes;
	int64 Capacity = 0;
};

struct FKept
{
	std::mutex Lock;
	FBlock Block;
};

// Never destroyed: records held by static objects may release their buffer while the process exits.
FKept& Kept()
{
	static FKept* Instance = new FKept;
	return *Instance;
}

// The larger of the kept and the released block stays; the other is freed once the lock is let go.
void GiveBack(FBlock Block)
{
	FKept& K = Kept();
	std::lock_guard<std::mutex> Guard(K.Lock);
	if (Block.Capacity > K.Block.Capacity)
		std::swap(Block, K.Block);
}
} // namespace

std::shared_ptr<uint8> QVLBodyBuffer::Make(int64 Num)
{
	if (Num <= 0)
		return nullptr;
	FBlock Block;
	if (Num >= MinKeptBytes)
	{
		// A kept block that does not fit is freed, so the one made now is kept instead and the kept size follows
		// the files being read.
		FKept& K = Kept();
		std::lock_guard<std::mutex> Guard(K.Lock);
		Block = std::move(K.Block);
		K.Block = FBlock();
	}
	if (Block.Bytes && (Block.Capacity < Num || Block.Capacity - Num > Num / 2))
		Block = FBlock();
	if (!Block.Bytes)
	{
		// Default-initialised: no zero fill.
		Block.Bytes.reset(new uint8[size_t(Num)]);
		Block.Capacity = Num;
	}
	const int64 Capacity = Block.Capacity;
	uint8* Bytes = Block.Bytes.release();
	if (Capacity < MinKeptBytes)
		return std::shared_ptr<uint8>(Bytes, std::default_delete<uint8[]>());
	return std::shared_ptr<uint8>(Bytes,
	                              [Capacity](uint8* Released)
	                              {
		                              FBlock Back;
		                              Back.Bytes.reset(Released);
		                              Back.Capacity = Capacity;
		                              GiveBack(std::move(Back));
	                              });
}
