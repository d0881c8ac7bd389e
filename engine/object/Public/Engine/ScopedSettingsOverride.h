// For tests: TScopedSettingsOverride<T> gives write access to a settings class default object and puts every
// reflected value back when it goes out of scope. Change settings before the test's threads start.
#pragma once

#include "UObject/Class.h"

// The reflected values of one object, kept outside it.
class FPropertyValuesSnapshot
{
public:
	explicit FPropertyValuesSnapshot(const UObject* Object);
	~FPropertyValuesSnapshot();
	FPropertyValuesSnapshot(const FPropertyValuesSnapshot&) = delete;
	FPropertyValuesSnapshot& operator=(const FPropertyValuesSnapshot&) = delete;
	// Copies the kept values back into Object (of the same class).
	void Restore(UObject* Object) const;

private:
	const UClass* Class = nullptr;
	void* Memory = nullptr;
};

template <typename T>
class TScopedSettingsOverride
{
public:
	TScopedSettingsOverride() : Settings(GetMutableDefault<T>()), Snapshot(Settings) {}
	~TScopedSettingsOverride() { Snapshot.Restore(Settings); }
	TScopedSettingsOverride(const TScopedSettingsOverride&) = delete;
	TScopedSettingsOverride& operator=(const TScopedSettingsOverride&) = delete;

	T* Get() const { return Settings; }
	T* operator->() const { return Settings; }
	T& operator*() const { return *Settings; }

private:
	T* Settings;
	FPropertyValuesSnapshot Snapshot;
};
