// The string and name-as-text forms the archive writes (see Archive.h), made into a caller's buffer so they can go
// out together with other bytes in one write.
#pragma once

#include "Core/CoreTypes.h"
#include "Core/Name.h"
#include "Core/String.h"

namespace UE::Core
{
// The bytes SerializeNameAsText writes for Name; 0 (nothing made) when they would not fit in Capacity or the name
// is empty, long or not ASCII (those take the general path). Out's bytes after the result, up to Capacity, may be
// overwritten.
int32 EncodeNameAsText(FName Name, uint8* Out, int32 Capacity);
// The bytes operator<< writes for a string that is empty or ASCII; 0 when it is neither or would not fit.
int32 EncodeStringAsText(const FString& Value, uint8* Out, int32 Capacity);

// The name or string whose whole stored form (count, then single-byte text) is the Num bytes at Bytes, as the
// archive would read it; false (Out untouched) for any other form or a count that does not fill Num exactly.
// Readable, when given, is where readable bytes start before Bytes: a short name or string is then taken with
// fixed-size loads that end at its last byte.
bool DecodeNameAsText(const uint8* Bytes, int64 Num, FName& Out, const uint8* Readable = nullptr);
bool DecodeStringAsText(const uint8* Bytes, int64 Num, FString& Out, const uint8* Readable = nullptr);
} // namespace UE::Core
