// FArchiveProxy: an archive that passes everything to an inner archive, sharing its flags, versions, custom
// versions and error state. Subclasses override what they change (how names or objects are stored, say).
#pragma once

#include "Core/Archive.h"

class FArchiveProxy : public FArchive
{
public:
	explicit FArchiveProxy(FArchive& Inner) : InnerArchive(Inner) { ShareStateWith(Inner); }

	void Serialize(void* Data, int64 Num) override { InnerArchive.Serialize(Data, Num); }
	int64 Tell() override { return InnerArchive.Tell(); }
	int64 TotalSize() override { return InnerArchive.TotalSize(); }
	void Seek(int64 Position) override { InnerArchive.Seek(Position); }
	bool AtEnd() override { return InnerArchive.AtEnd(); }
	void Flush() override { InnerArchive.Flush(); }
	bool Close() override { return InnerArchive.Close(); }
	FString GetArchiveName() const override { return InnerArchive.GetArchiveName(); }

	FArchive& operator<<(FName& Name) override
	{
		InnerArchive << Name;
		return *this;
	}
	FArchive& operator<<(UObject*& Object) override
	{
		InnerArchive << Object;
		return *this;
	}
	// A proxy that stores names itself answers for its own form.
	bool StoresNamesAsText() const override { return InnerArchive.StoresNamesAsText(); }
	void Patch(int64 Position, const void* Data, int64 Num) override { InnerArchive.Patch(Position, Data, Num); }
	const uint8* Peek(int64 Num) override { return InnerArchive.Peek(Num); }

protected:
	FArchive& InnerArchive;
};
