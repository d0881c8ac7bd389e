// The memory a desktop file's body is decompressed into. The records read from it keep it alive (their blocks are
// ranges of it); once the last of them is gone it is kept for the next read of a file of about its size, so loading
// a large level again neither pages in fresh memory nor zero-fills bytes that are about to be overwritten.
#pragma once

#include "Core/CoreTypes.h"

#include <memory>

namespace QVLBodyBuffer
{
// Num bytes whose contents are not defined (null for none). Buffers of at least MinKeptBytes come back when released;
// at most one is kept, process-wide, and handed out only for a size it does not exceed by more than half again.
std::shared_ptr<uint8> Make(int64 Num);
inline constexpr int64 MinKeptBytes = 256 << 10;
} // namespace QVLBodyBuffer
