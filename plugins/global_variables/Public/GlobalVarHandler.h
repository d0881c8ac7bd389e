// UGlobalVarHandler: the game instance's store of global variables, one map per value kind keyed by gameplay
// tags, filled from the settings at creation; every set that changes a value raises OnGlobalVarChanged.
#pragma once

#include "ClearKeyType.h"
#include "Core/GameplayTag.h"
#include "Core/Text.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "Subsystems/GameInstanceSubsystem.h"
#include "UObject/CoreStructs.h"
#include "UObject/DelegateMacros.h"
#include "UObject/SoftObjectPtr.h"

class AActor;

DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnGlobalVarChangedEvent, FGameplayTag, Key, EClearKeyType, Type);

class UGlobalVarHandler : public UGameInstanceSubsystem
{
	DECLARE_CLASS(UGlobalVarHandler, UGameInstanceSubsystem)
	static void RegisterReflection(TClassBuilder<UGlobalVarHandler>& B);

	// Applies the settings defaults through the set rule (broadcasts included).
	void Initialize(FSubsystemCollectionBase& Collection) override;

	// Removes a value without a broadcast; each kind has its own rule, and a type outside the kinds does nothing.
	void ClearKey(const FGameplayTag& Key, EClearKeyType Type);

	// The stored value, or the kind's default when the key is absent.
	bool GetBoolKey(const FGameplayTag& Key) const;
	float GetFloatKey(const FGameplayTag& Key) const;
	int32 GetIntKey(const FGameplayTag& Key) const;
	uint8 GetByteKey(const FGameplayTag& Key) const;
	FVector GetVectorKey(const FGameplayTag& Key) const;
	FRotator GetRotatorKey(const FGameplayTag& Key) const;
	FName GetNameKey(const FGameplayTag& Key) const;
	FString GetStringKey(const FGameplayTag& Key) const;
	FText GetTextKey(const FGameplayTag& Key) const;
	UClass* GetClassKey(const FGameplayTag& Key) const;
	UObject* GetObjectKey(const FGameplayTag& Key) const;
	AActor* GetActorKey(const FGameplayTag& Key) const;
	FGameplayTag GetTagKey(const FGameplayTag& Key) const;
	TSoftObjectPtr<UObject> GetSoftPtrKey(const FGameplayTag& Key) const;
	TSoftClassPtr<UObject> GetSoftClassKey(const FGameplayTag& Key) const;

	// Always store; broadcast (Key, kind) after storing when the kind's change test finds old and new different.
	void SetBoolKey(const FGameplayTag& Key, const bool& Value);
	void SetFloatKey(const FGameplayTag& Key, const float& Value);
	void SetIntKey(const FGameplayTag& Key, const int32& Value);
	void SetByteKey(const FGameplayTag& Key, const uint8& Value);
	void SetVectorKey(const FGameplayTag& Key, const FVector& Value);
	void SetRotatorKey(const FGameplayTag& Key, const FRotator& Value);
	void SetNameKey(const FGameplayTag& Key, const FName& Value);
	void SetStringKey(const FGameplayTag& Key, FString Value);
	void SetTextKey(const FGameplayTag& Key, const FText& Value);
	void SetClassKey(const FGameplayTag& Key, UClass* Value);
	void SetObjectKey(const FGameplayTag& Key, UObject* Value);
	void SetActorKey(const FGameplayTag& Key, AActor* Value);
	void SetTagKey(const FGameplayTag& Key, const FGameplayTag& Value);
	void SetSoftPtrKey(const FGameplayTag& Key, const TSoftObjectPtr<UObject>& Value);
	void SetSoftClassKey(const FGameplayTag& Key, const TSoftClassPtr<UObject>& Value);

	// Reflected and transient, so stored objects and classes stay alive while they are held.
	TMap<FGameplayTag, bool> BoolMap;
	TMap<FGameplayTag, float> FloatMap;
	TMap<FGameplayTag, int32> IntMap;
	TMap<FGameplayTag, uint8> ByteMap;
	TMap<FGameplayTag, FVector> VectorMap;
	TMap<FGameplayTag, FRotator> RotatorMap;
	TMap<FGameplayTag, FName> NameMap;
	TMap<FGameplayTag, FString> StringMap;
	TMap<FGameplayTag, FText> TextMap;
	TMap<FGameplayTag, UClass*> ClassMap;
	TMap<FGameplayTag, UObject*> ObjectMap;
	TMap<FGameplayTag, AActor*> ActorMap;
	TMap<FGameplayTag, FGameplayTag> TagMap;
	TMap<FGameplayTag, TSoftObjectPtr<UObject>> SoftPtrMap;
	TMap<FGameplayTag, TSoftClassPtr<UObject>> SoftClassMap;

	FOnGlobalVarChangedEvent OnGlobalVarChanged;

private:
	void Broadcast(const FGameplayTag& Key, EClearKeyType Type) { OnGlobalVarChanged.Broadcast(Key, Type); }
};
