// UGameInstance: the game's state above any world: made before the first world, it owns the game-instance
// subsystems, a timer manager that outlives world changes, and the objects kept alive on the game's behalf.
#pragma once

#include "Subsystems/GameInstanceSubsystem.h"
#include "Subsystems/SubsystemCollection.h"
#include "TimerManager.h"
#include "UObject/DelegateMacros.h"

#include <memory>

class APawn;
class AController;

// Raised when a pawn is possessed or unpossessed (the controller is null then): (Pawn, Controller).
DECLARE_DYNAMIC_MULTICAST_DELEGATE_EXTERN(FOnPawnControllerChanged, APawn*, AController*);

class UGameInstance : public UObject
{
	DECLARE_CLASS(UGameInstance, UObject)
	static void RegisterReflection(TClassBuilder<UGameInstance>& B);

	UGameInstance();
	~UGameInstance() override;

	// Creates the subsystems; the game instance stays alive until Shutdown.
	virtual void Init();
	// Deinitialises the subsystems and releases the registered objects. Timers are left to their weak bindings.
	virtual void Shutdown();
	bool IsInitialized() const { return bInitialized; }

	// The world this game instance currently plays in.
	UWorld* GetWorld() const override { return World; }
	void SetWorld(UWorld* InWorld) { World = InWorld; }

	FTimerManager& GetTimerManager() const { return *TimerManager; }

	USubsystem* GetSubsystemBase(const UClass* Class) const { return Subsystems.GetSubsystemInternal(Class); }
	template <typename T>
	T* GetSubsystem() const
	{
		return Subsystems.GetSubsystem<T>();
	}
	template <typename T>
	static T* GetSubsystem(const UGameInstance* GameInstance)
	{
		return GameInstance ? GameInstance->GetSubsystem<T>() : nullptr;
	}

	// Registered objects are kept alive until unregistered or the game instance shuts down.
	void RegisterReferencedObject(UObject* Object);
	void UnregisterReferencedObject(UObject* Object);
	bool IsReferencedObject(const UObject* Object) const;

	FOnPawnControllerChanged OnPawnControllerChangedDelegates;

	void AddReferencedObjects(FReferenceCollector& Collector) override;
	void BeginDestroy() override;

private:
	FSubsystemCollection<UGameInstanceSubsystem> Subsystems;
	std::unique_ptr<FTimerManager> TimerManager;
	TArray<UObject*> ReferencedObjects;
	UWorld* World = nullptr;
	bool bInitialized = false;
};
