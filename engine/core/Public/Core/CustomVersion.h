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
