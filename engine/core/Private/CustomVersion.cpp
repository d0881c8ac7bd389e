#include "Core/CustomVersion.h"

#include <deque>
#include <mutex>

namespace
{
struct FRegistry
{
	std::mutex Mutex;
	// A deque keeps entries in place, so a pointer handed out by Find stays valid.
	std::deque<FCustomVersion> Versions;
	std::deque<bool> Live;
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
	for (size_t I = 0; I < R.Versions.size(); ++I)
		if (R.Live[I] && R.Versions[I].Key == Key)
			return &R.Versions[I];
	return nullptr;
}

TArray<FCustomVersion> FCustomVersionRegistry::GetAll()
{
	FRegistry& R = Get();
	std::lock_guard Lock(R.Mutex);
	TArray<FCustomVersion> Out;
	for (size_t I = 0; I < R.Versions.size(); ++I)
		if (R.Live[I])
			Out.Add(R.Versions[I]);
	return Out;
}

void FCustomVersionRegistry::Register(const FCustomVersion& Version)
{
	FRegistry& R = Get();
	std::lock_guard Lock(R.Mutex);
	for (size_t I = 0; I < R.Versions.size(); ++I)
		if (R.Live[I] && R.Versions[I].Key == Version.Key)
		{
			check(R.Versions[I].Version == Version.Version);
			return;
		}
	R.Versions.push_back(Version);
	R.Live.push_back(true);
}

void FCustomVersionRegistry::Unregister(const FGuid& Key)
{
	FRegistry& R = Get();
	std::lock_guard Lock(R.Mutex);
	for (size_t I = 0; I < R.Versions.size(); ++I)
		if (R.Live[I] && R.Versions[I].Key == Key)
			R.Live[I] = false;
}

FCustomVersionRegistration::FCustomVersionRegistration(FGuid InKey, int32 Version, const char* FriendlyName) : Key(InKey)
{
	FCustomVersionRegistry::Register(FCustomVersion{Key, Version, FName(FriendlyName)});
}

FCustomVersionRegistration::~FCustomVersionRegistration()
{
	FCustomVersionRegistry::Unregister(Key);
}
