// FSubsystemCollectionBase: the subsystems of one owner, one per concrete native class derived from the
// collection's base type, found by class.
#pragma once

#include "Core/Array.h"
#include "Subsystems/Subsystem.h"

class FSubsystemCollectionBase
{
public:
	explicit FSubsystemCollectionBase(UClass* InBaseType) : BaseType(InBaseType) {}
	FSubsystemCollectionBase(const FSubsystemCollectionBase&) = delete;
	FSubsystemCollectionBase& operator=(const FSubsystemCollectionBase&) = delete;

	// Makes every concrete native subclass of the base type whose default object agrees, with Outer as outer, and
	// initialises each right after making it. Runs once.
	void Initialize(UObject* Outer);
	// Deinitialises in reverse order of creation, then forgets the subsystems.
	void Deinitialize();
	bool IsInitialized() const { return Outer != nullptr; }

	// The subsystem of exactly Class, else the first one derived from it; null when none.
	USubsystem* GetSubsystemInternal(const UClass* Class) const;
	template <typename T>
	T* GetSubsystem() const
	{
		return static_cast<T*>(GetSubsystemInternal(T::StaticClass()));
	}
	const TArray<USubsystem*>& GetSubsystems() const { return Subsystems; }

	// The owner calls this from its AddReferencedObjects.
	void AddReferencedObjects(FReferenceCollector& Collector);

private:
	UClass* BaseType;
	UObject* Outer = nullptr;
	TArray<USubsystem*> Subsystems;
};

template <typename TBaseType>
class FSubsystemCollection : public FSubsystemCollectionBase
{
public:
	FSubsystemCollection() : FSubsystemCollectionBase(TBaseType::StaticClass()) {}
};
