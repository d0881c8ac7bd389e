// Replicated classes for the net tests: an actor with members of every carried kind, a replicated component, a
// sub-object, and net functions of every kind that record where they ran.
#pragma once

#include "Components/ActorComponent.h"
#include "Core/DateTime.h"
#include "Core/Guid.h"
#include "Core/Map.h"
#include "Engine/ActorChannel.h"
#include "GameFramework/Controller.h"
#include "GameFramework/Pawn.h"
#include "UObject/ClassBuilder.h"

#include <string>
#include <vector>

struct FNetTestItem
{
	int32 Count = 0;
	UObject* Ref = nullptr;
	FString Label;
	// Not reflected: it must never leave the machine.
	bool bAppliedLocally = false;
};
DECLARE_STRUCT(FNetTestItem, NetTests)

struct FNetTestBlob
{
	TArray<uint8> Bytes;
};
DECLARE_STRUCT(FNetTestBlob, NetTests)

// What ran where, in order, shared by every peer of a test.
struct FNetTestTrace
{
	static std::vector<std::string>& Get();
	static void Add(const UObject* Where, const std::string& What);
	static void Clear() { Get().clear(); }
};

class UNetTestBit : public UObject
{
	DECLARE_CLASS(UNetTestBit, UObject)
	static void RegisterReflection(TClassBuilder<UNetTestBit>& B);
	int32 Value = 0;
	AActor* Link = nullptr;
	// A kind the codec does not carry; never listed for replication.
	TMap<FName, int32> Scores;
	bool IsSupportedForNetworking() const override { return true; }
	void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& Out) const override;
	void OnRep_Value() { FNetTestTrace::Add(this, "OnRep_Value=" + std::to_string(Value)); }
	void MultiBitPing(int32 Seq);
	// Calls route through the owning actor with the bit as the object called, as a networked sub-object does.
	int32 GetFunctionCallspace(UFunction* Function, void* Parms) override;
	bool CallRemoteFunction(UFunction* Function, void* Parms) override;
};

class UNetTestPart : public UActorComponent
{
	DECLARE_CLASS(UNetTestPart, UActorComponent)
	static void RegisterReflection(TClassBuilder<UNetTestPart>& B);
	UNetTestPart() { SetIsReplicatedByDefault(true); }
	int32 Level = 0;
	// Sub-objects this component replicates.
	TArray<UNetTestBit*> Bits;
	void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& Out) const override;
	bool ReplicateSubobjects(UActorChannel* Channel, FOutBunch* Bunch, FReplicationFlags* RepFlags) override;
	void OnRep_Level() { FNetTestTrace::Add(this, "OnRep_Level=" + std::to_string(Level)); }
	void ServerPartPing(int32 Seq);
	void ClientPartPing(int32 Seq);
	void EndPlay(EEndPlayReason::Type Reason) override;
	void OnComponentDestroyed(bool bDestroyingHierarchy) override;
	// Every call of ReplicateSubobjects, as "<channel id>:<initial>:<owner>".
	static std::vector<std::string>& SubobjectCalls();
};

class ANetTestActor : public AActor
{
	DECLARE_CLASS(ANetTestActor, AActor)
	static void RegisterReflection(TClassBuilder<ANetTestActor>& B);
	ANetTestActor();

	int32 Health = 0;
	float Speed = 0;
	double Precise = 0;
	bool bFlag = false;
	uint8 Byte = 0;
	int64 Big = 0;
	FName Tag;
	FString Label;
	FGuid Id;
	FDateTime When;
	AActor* Friend = nullptr;
	UClass* Kind = nullptr;
	TArray<FNetTestItem> Items;
	TArray<uint8> Bytes;
	TArray<FNetTestBlob> Blobs;
	TArray<int32> Numbers;
	UNetTestPart* Part = nullptr;

	void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& Out) const override;
	void OnRep_Health() { FNetTestTrace::Add(this, "OnRep_Health=" + std::to_string(Health)); }
	void OnRep_Friend()
	{
		FNetTestTrace::Add(this, std::string("OnRep_Friend=") + (Friend ? *Friend->GetName() : "None"));
	}
	void OnRep_Label() { FNetTestTrace::Add(this, std::string("OnRep_Label=") + *Label); }

	void ServerPing(int32 Seq);
	void ClientPing(int32 Seq);
	void MultiPing(int32 Seq);
	void ServerPingU(int32 Seq);
	void ClientPingU(int32 Seq);
	void MultiPingU(int32 Seq);
	void MultiItems(const TArray<FNetTestItem>& Value);
	void MultiBytes(const TArray<uint8>& Value);
	void BeginPlay() override;
	void EndPlay(EEndPlayReason::Type Reason) override;
};

// Holds a reflected reference, to see collection clear it.
class UNetTestHolder : public UObject
{
	DECLARE_CLASS(UNetTestHolder, UObject)
	static void RegisterReflection(TClassBuilder<UNetTestHolder>& B);
	UObject* Held = nullptr;
};

// "client1: ServerPing(3)" style name of where code runs.
std::string NetPeerOf(const UObject* Object);

// Records the game instance's pawn-controller event.
class UNetTestListener : public UObject
{
	DECLARE_CLASS(UNetTestListener, UObject)
	static void RegisterReflection(TClassBuilder<UNetTestListener>& B);
	void OnPawnControllerChanged(APawn* Pawn, AController* Controller);
	std::vector<std::string> Events;
};
