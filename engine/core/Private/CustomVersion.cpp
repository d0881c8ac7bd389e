#include "Core/CustomVersion.h"

#include <deque>
#include <mutex>

namespace
{
struct FEntry
{
	FCustomVersion Version;
	int32 Registrations = 0; // the same version may be registered from more than one place
};

struct FRegistry
{
	std::mutex Mutex;
	// A deque keeps entries in place, so a pointer handed out by Find stays valid.
	std::deque<FEntry> Entries;

	FEntry* FindLive(const FGuid& Key)
	{
		for (FEntry& E : Entries)
			if (E.Registrations > 0 && E.Version.Key == Key)
				return &E;
		return nullptr;
	}
};

FRegistry& Get()
{
	static FRegistry* Registry = new FRegistry(); // must outlive every static registration
	return *Registry;
}
} // namespace

const FCustomVersion* FCustomVersionRegistry::Find(const FGuid& Key)
{
	FRegistry& R = Get();
	std::lock_guard Lock(R.Mutex);
	const FEntry* E = R.FindLive(Key);
	return E ? &E->Version : nullptr;
}

TArray<FCustomVersion> FCustomVersionRegistry::GetAll()
{
	FRegistry& R = Get();
	std::lock_guard Lock(R.Mutex);
	TArray<FCustomVersion> Out;
	for (const FEntry& E : R.Entries)
		if (E.Registrations > 0)
			Out.Add(E.Version);
	return Out;
}

void FCustomVersionRegistry::Register(const FCustomVersion& Version)
{
	FRegistry& R = Get();
	std::lock_guard Lock(R.Mutex);
	if (FEntry* E = R.FindLive(Version.Key))
	{
		checkf(E->Version.Version == Version.Version, "one custom version guid registered with two versions");
		++E->Registrations;
		return;
	}
	R.Entries.push_back(FEntry{Version, 1});
}

void FCustomVersionRegistry::Unregister(const FGuid& Key)
{
	FRegistry& R = Get();
	std::lock_guard Lock(R.Mutex);
	if (FEntry* E = R.FindLive(Key))
		--E->Registrations;
}

FCustomVersionRegistration::FCustomVersionRegistration(FGuid InKey, int32 Version, const char* FriendlyName)
    : Key(InKey)
{
	FCustomVersionRegistry::Register(FCustomVersion{Key, Version, FName(FriendlyName)});
}

FCustomVersionRegistration::~FCustomVersionRegistration()
{
	FCustomVersionRegistry::Unregister(Key);
}

void SerializeCustomVersions(FArchive& Ar, FArchive& Versioned)
{
	TArray<FCustomVersion> Table = Versioned.GetCustomVersions();
	Ar << Table;
	if (!Ar.IsLoading() || Ar.IsError())
		return;
	// Stored tables carry no names; take them from the registry where the guid is known.
	for (FCustomVersion& V : Table)
		if (const FCustomVersion* Registered = FCustomVersionRegistry::Find(V.Key))
			V.FriendlyName = Registered->FriendlyName;
	Versioned.SetCustomVersions(Table);
}
