// FMemoryArchive: the position shared by archives over bytes in memory; seeking stays within the bytes.
#pragma once

#include "Core/Archive.h"

class FMemoryArchive : public FArchive
{
public:
	int64 Tell() override { return Offset; }
	void Seek(int64 Position) override
	{
		if (Position < 0 || Position > TotalSize())
			SetError();
		else
			Offset = Position;
	}

protected:
	int64 Offset = 0;
};
