// Custom serialisation versions: modules register (guid, version, name) at static initialisation, and archives
// record the versions declared on them.
#pragma once

#include "Core/Archive.h"

class FCustomVersionRegistry
{
public:
	// Thread-safe; null when the guid is not registered.
	static const FCustomVersion* Find(const FGuid& Key);
	static TArray<FCustomVersion> GetAll();

private:
	friend class FCustomVersionRegistration;
	static void Register(const FCustomVersion& Version);
	static void Unregister(const FGuid& Key);
};

// Registers a custom version for its lifetime; make one static per version.
class FCustomVersionRegistration
{
public:
	FCustomVersionRegistration(FGuid InKey, int32 Version, const char* FriendlyName);
	~FCustomVersionRegistration();
	FCustomVersionRegistration(const FCustomVersionRegistration&) = delete;
	FCustomVersionRegistration& operator=(const FCustomVersionRegistration&) = delete;

private:
	FGuid Key;
};

// An archive's custom-version table as files store it: int32 count, then (guid, int32 version) pairs. Saving
// writes Versioned's table to Ar; loading reads a table from Ar and makes it Versioned's (Ar itself, typically,
// so the data after the table is read with the versions it was written with). A damaged table sets Ar's error
// flag and leaves Versioned's table as it was.
void SerializeCustomVersions(FArchive& Ar, FArchive& Versioned);
