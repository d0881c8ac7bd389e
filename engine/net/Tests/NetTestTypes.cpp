/*
 * Implements the replicated test classes and the trace through which tests see what ran on which
 * peer. Each class registers its members and functions by name, and the replication lists and
 * remote calls refer to those same names, so both spellings must agree. Replication goes down from
 * the actor to its component and from there to the component's bits, while a bit's remote call
 * climbs back up to the actor. Function bodies and notifications do nothing but append a line to
 * one trace shared by the process, which has to be cleared between scenarios.
 */
#include "NetTestTypes.h"

#include "Core/GameThread.h"
#include "Engine/World.h"
#include "Net/NetPeerDriver.h"

IMPLEMENT_CLASS(UNetTestBit, NetTests)
IMPLEMENT_CLASS(UNetTestPart, NetTests)
IMPLEMENT_CLASS(ANetTestActor, NetTests)

void RegisterStructMembers(TStructBuilder<FNetTestItem>& B)
{
	B.Property("Count", &FNetTestItem::Count);
	B.Property("Ref", &FNetTestItem::Ref);
	B.Property("Label", &FNetTestItem::Label);
}

void RegisterStructMembers(TStructBuilder<FNetTestBlob>& B)
{
	B.Property("Bytes", &FNetTestBlob::Bytes);
}

std::vector<std::string>& FNetTestTrace::Get()
{
	// Built on first use and kept for the whole process, so lines pile up across tests until Clear
	// is called.
	static std::vector<std::string> Trace;
	return Trace;
}

// Goes from the object to its world and from there to the driver. A null object, an object without
// a world, and a world without a UNetPeerDriver all give "standalone".
std::string NetPeerOf(const UObject* Object)
{
	UWorld* World = Object ? Object->GetWorld() : nullptr;
	UNetPeerDriver* Driver = World ? Cast<UNetPeerDriver>(World->GetNetDriver()) : nullptr;
	return Driver ? *Driver->PeerName : "standalone";
}

void FNetTestTrace::Add(const UObject* Where, const std::string& What)
{
	// Received bodies and notifications run on the game thread, whatever thread read the socket.
	Get().push_back(NetPeerOf(Where) + ": " + What + (IsInGameThread() ? "" : " (off the game thread)"));
}

namespace
{
// Says how a call is delivered; each registration adds one direction flag: server, client or
// multicast.
constexpr EFunctionFlags Reliable = FUNC_Net | FUNC_NetReliable;
constexpr EFunctionFlags Unreliable = FUNC_Net;
} // namespace

void UNetTestBit::RegisterReflection(TClassBuilder<UNetTestBit>& B)
{
	B.Property("Value", &UNetTestBit::Value);
	B.Property("Link", &UNetTestBit::Link);
	B.Property("Scores", &UNetTestBit::Scores);
	// Has no net flag because it is not sent: the replication list names it as the function to run
	// when Value arrives.
	B.Function("OnRep_Value", &UNetTestBit::OnRep_Value, FUNC_None);
	B.Function("MultiBitPing", &UNetTestBit::MultiBitPing, Reliable | FUNC_NetMulticast, {"Seq"});
}

void UNetTestBit::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& Out) const
{
	Out.Add({StaticClass()->FindPropertyByName("Value"), 0, "OnRep_Value"});
	// No notification is named, so an arriving Link leaves no line in the trace.
	Out.Add({StaticClass()->FindPropertyByName("Link"), 0, NAME_None});
}

void UNetTestBit::MultiBitPing(int32 Seq)
{
	FNetTestTrace::Add(this, "MultiBitPing(" + std::to_string(Seq) + ")");
}

int32 UNetTestBit::GetFunctionCallspace(UFunction* Function, void* Parms)
{
	// A bit's outer may be the component, as in the scripted play, so this searches upwards until
	// it meets an actor. Without one the call simply runs locally.
	AActor* Actor = GetTypedOuter<AActor>();
	return Actor ? Actor->GetFunctionCallspace(Function, Parms) : int32(FunctionCallspace::Local);
}

bool UNetTestBit::CallRemoteFunction(UFunction* Function, void* Parms)
{
	AActor* Actor = GetTypedOuter<AActor>();
	UNetDriver* Driver = Actor && Actor->GetWorld() ? Actor->GetWorld()->GetNetDriver() : nullptr;
	// False tells the caller that nothing was sent: there is no owning actor, no world or no
	// driver.
	if (!Driver)
		return false;
	// The actor stands for the connection and the last argument names the bit, so the receiver
	// runs the function on the bit and not on the actor.
	Driver->ProcessRemoteFunction(Actor, Function, Parms, this);
	return true;
}

std::vector<std::string>& UNetTestPart::SubobjectCalls()
{
	// Shared by every component of every peer; the fixture empties it in SetUp.
	static std::vector<std::string> Calls;
	return Calls;
}

void UNetTestPart::RegisterReflection(TClassBuilder<UNetTestPart>& B)
{
	B.Property("Level", &UNetTestPart::Level);
	B.Property("Bits", &UNetTestPart::Bits);
	B.Function("OnRep_Level", &UNetTestPart::OnRep_Level, FUNC_None);
	B.Function("ServerPartPing", &UNetTestPart::ServerPartPing, Reliable | FUNC_NetServer, {"Seq"});
	B.Function("ClientPartPing", &UNetTestPart::ClientPartPing, Reliable | FUNC_NetClient, {"Seq"});
}

void UNetTestPart::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& Out) const
{
	Super::GetLifetimeReplicatedProps(Out);
	// Bits is reflected but not listed, since its objects are written one by one in
	// ReplicateSubobjects.
	Out.Add({StaticClass()->FindPropertyByName("Level"), 0, "OnRep_Level"});
}

bool UNetTestPart::ReplicateSubobjects(UActorChannel* Channel, FOutBunch* Bunch, FReplicationFlags* RepFlags)
{
	// Recorded before anything is written, so calls that turn out to have nothing to send count
	// too. A first send to the owner on channel 3 gives "3:initial:owner". The cast is unchecked,
	// so the channel has to be a UNetPeerChannel.
	SubobjectCalls().push_back(std::to_string(static_cast<UNetPeerChannel*>(Channel)->GetChannelId()) + ":" +
	                           (RepFlags->bNetInitial ? "initial" : "update") + ":" +
	                           (RepFlags->bNetOwner ? "owner" : "other"));
	bool bWrote = Super::ReplicateSubobjects(Channel, Bunch, RepFlags);
	for (UNetTestBit* Bit : Bits)
		if (IsValid(Bit))
			bWrote |= Channel->ReplicateSubobject(Bit, *Bunch, *RepFlags);
	return bWrote;
}

void UNetTestPart::ServerPartPing(int32 Seq)
{
	FNetTestTrace::Add(this, "ServerPartPing(" + std::to_string(Seq) + ")");
}

void UNetTestPart::ClientPartPing(int32 Seq)
{
	FNetTestTrace::Add(this, "ClientPartPing(" + std::to_string(Seq) + ")");
}

void ANetTestActor::RegisterReflection(TClassBuilder<ANetTestActor>& B)
{
	B.Property("Health", &ANetTestActor::Health);
	B.Property("Speed", &ANetTestActor::Speed);
	B.Property("Precise", &ANetTestActor::Precise);
	B.Property("bFlag", &ANetTestActor::bFlag);
	B.Property("Byte", &ANetTestActor::Byte);
	B.Property("Big", &ANetTestActor::Big);
	B.Property("Tag", &ANetTestActor::Tag);
	B.Property("Label", &ANetTestActor::Label);
	B.Property("Id", &ANetTestActor::Id);
	B.Property("When", &ANetTestActor::When);
	B.Property("Friend", &ANetTestActor::Friend);
	B.Property("Kind", &ANetTestActor::Kind);
	B.Property("Items", &ANetTestActor::Items);
	B.Property("Bytes", &ANetTestActor::Bytes);
	B.Property("Blobs", &ANetTestActor::Blobs);
	B.Property("Numbers", &ANetTestActor::Numbers);
	// Reflected but absent from the replication list: each copy of the actor constructs its own
	// Part, which replicates as a component.
	B.Property("Part", &ANetTestActor::Part);
	B.Function("OnRep_Health", &ANetTestActor::OnRep_Health, FUNC_None);
	B.Function("OnRep_Friend", &ANetTestActor::OnRep_Friend, FUNC_None);
	B.Function("OnRep_Label", &ANetTestActor::OnRep_Label, FUNC_None);
	B.Function("ServerPing", &ANetTestActor::ServerPing, Reliable | FUNC_NetServer, {"Seq"});
	B.Function("ClientPing", &ANetTestActor::ClientPing, Reliable | FUNC_NetClient, {"Seq"});
	B.Function("MultiPing", &ANetTestActor::MultiPing, Reliable | FUNC_NetMulticast, {"Seq"});
	B.Function("ServerPingU", &ANetTestActor::ServerPingU, Unreliable | FUNC_NetServer, {"Seq"});
	B.Function("ClientPingU", &ANetTestActor::ClientPingU, Unreliable | FUNC_NetClient, {"Seq"});
	B.Function("MultiPingU", &ANetTestActor::MultiPingU, Unreliable | FUNC_NetMulticast, {"Seq"});
	B.Function("MultiItems", &ANetTestActor::MultiItems, Reliable | FUNC_NetMulticast, {"Value"});
	B.Function("MultiBytes", &ANetTestActor::MultiBytes, Reliable | FUNC_NetMulticast, {"Value"});
}

ANetTestActor::ANetTestActor()
{
	SetReplicates(true);
	// Runs in the constructor, so server and client copies both have a component named "Part"
	// before any state arrives.
	Part = CreateDefaultSubobject<UNetTestPart>("Part");
}

void ANetTestActor::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& Out) const
{
	Super::GetLifetimeReplicatedProps(Out);
	// Looks the property up by its registered name. Without a second argument no notification
	// runs, so of all these members just Health, Label and Friend leave trace lines.
	auto Add = [&](const char* Name, FName Notify = NAME_None) {
		Out.Add({StaticClass()->FindPropertyByName(Name), 0, Notify});
	};
	Add("Health", "OnRep_Health");
	Add("Speed");
	Add("Precise");
	Add("bFlag");
	Add("Byte");
	Add("Big");
	Add("Tag");
	Add("Label", "OnRep_Label");
	Add("Id");
	Add("When");
	Add("Friend", "OnRep_Friend");
	Add("Kind");
	Add("Items");
	Add("Bytes");
	Add("Blobs");
	Add("Numbers");
}

IMPLEMENT_CLASS(UNetTestHolder, NetTests)

void UNetTestHolder::RegisterReflection(TClassBuilder<UNetTestHolder>& B)
{
	B.Property("Held", &UNetTestHolder::Held);
}

void ANetTestActor::EndPlay(EEndPlayReason::Type Reason)
{
	// Logged ahead of the base class, so this line precedes whatever its teardown adds. Reasons
	// apart from the two named ones share "other".
	FNetTestTrace::Add(this,
	                   std::string("EndPlay ") + (Reason == EEndPlayReason::Destroyed          ? "Destroyed"
	                                              : Reason == EEndPlayReason::RemovedFromWorld ? "RemovedFromWorld"
	                                                                                           : "other"));
	Super::EndPlay(Reason);
}

void UNetTestPart::EndPlay(EEndPlayReason::Type Reason)
{
	FNetTestTrace::Add(this, "Part EndPlay");
	Super::EndPlay(Reason);
}

void UNetTestPart::OnComponentDestroyed(bool bDestroyingHierarchy)
{
	FNetTestTrace::Add(this, "Part destroyed");
	Super::OnComponentDestroyed(bDestroyingHierarchy);
}

void ANetTestActor::BeginPlay()
{
	Super::BeginPlay();
	// Shows the value at this very moment: Health=5 means the initial state was applied before
	// play began, Health=0 that it was still to come.
	FNetTestTrace::Add(this, "BeginPlay Health=" + std::to_string(Health));
}

// Turns the function's name into text, so ServerPing with Seq 3 logs "ServerPing(3)". The body
// runs where the call was delivered, which makes the peer prefix the proof of routing.
#define NET_TEST_CALL(Name)                                                                                            \
	void ANetTestActor::Name(int32 Seq)                                                                                \
	{                                                                                                                  \
		FNetTestTrace::Add(this, #Name "(" + std::to_string(Seq) + ")");                                               \
	}
NET_TEST_CALL(ServerPing)
NET_TEST_CALL(ClientPing)
NET_TEST_CALL(MultiPing)
NET_TEST_CALL(ServerPingU)
NET_TEST_CALL(ClientPingU)
NET_TEST_CALL(MultiPingU)

void ANetTestActor::MultiItems(const TArray<FNetTestItem>& Value)
{
	// Logs the element count alone; the contents have to be checked through the call log.
	FNetTestTrace::Add(this, "MultiItems(" + std::to_string(Value.Num()) + ")");
}

void ANetTestActor::MultiBytes(const TArray<uint8>& Value)
{
	FNetTestTrace::Add(this, "MultiBytes(" + std::to_string(Value.Num()) + ")");
}

IMPLEMENT_CLASS(UNetTestListener, NetTests)

void UNetTestListener::RegisterReflection(TClassBuilder<UNetTestListener>& B)
{
	B.Function("OnPawnControllerChanged", &UNetTestListener::OnPawnControllerChanged, FUNC_None,
	           {"Pawn", "Controller"});
}

void UNetTestListener::OnPawnControllerChanged(APawn* Pawn, AController* Controller)
{
	// Either side may be null and then reads "None", so a pawn losing its controller gives its
	// name followed by "->None".
	Events.push_back(std::string(Pawn ? *Pawn->GetName() : "None") + "->" +
	                 (Controller ? *Controller->GetName() : "None"));
}
