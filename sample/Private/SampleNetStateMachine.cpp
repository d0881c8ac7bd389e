#include "SampleNetStateMachine.h"

#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "Net/NetPeerDriver.h"
#include "SMInstance.h"
#include "SMState.h"
#include "SMStateMachineComponent.h"
#include "SMTestSupport/SMGraphBuilder.h"
#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"
#include "UObject/Package.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr float FrameSeconds = 1.f / 60.f;
int32 GFrame = 0;
// Per peer and machine, the states in the order they started there.
std::map<std::string, std::vector<std::string>> GStarted;

// A ring of timed states: each one ends after Seconds.
UClass* BuildRing(const char* Name, std::initializer_list<const char*> States, float Seconds)
{
	FSMGraphBuilder G(Name);
	std::vector<FSMGraphBuilder::FNodeId> Ids;
	for (const char* State : States)
		Ids.push_back(G.State(State));
	for (size_t I = 0; I < Ids.size(); ++I)
	{
		const FName Property = G.GetPropertyName(Ids[I]);
		G.Transition(Ids[I], Ids[(I + 1) % Ids.size()], 0,
		             [Property, Seconds](USMInstance* Instance) {
			             return FSMGraphBuilder::FindByName<FSMState_Base>(Instance, Property)->TimeInState >= Seconds;
		             });
	}
	return G.Build();
}

UClass* GDoorMachine = nullptr;
UClass* GHeroMachine = nullptr;
// Binds the printing listener of one peer's copy of a machine; called as each copy begins play, before its
// component, so the first state is heard too.
std::function<void(AActor*, const char*, USMStateMachineComponent*)> GListen;
} // namespace

// Prints one peer's state starts of one machine.
class USampleNetStateListener : public UObject
{
	DECLARE_CLASS(USampleNetStateListener, UObject)
	static void RegisterReflection(TClassBuilder<USampleNetStateListener>& B)
	{
		B.Function("OnStateStarted", &USampleNetStateListener::OnStateStarted, FUNC_None, {"Instance", "State"});
	}
	std::string Key;
	void OnStateStarted(USMInstance* Instance, FSMStateInfo State)
	{
		if (State.NodeName.IsEmpty() || State.OwnerGuid != Instance->GetRootStateMachine().PathGuid)
			return;
		GStarted[Key].push_back(*State.NodeName);
		std::printf("  frame %3d  %-7s %-5s -> %s\n", GFrame, Key.substr(0, Key.find('/')).c_str(),
		            Key.substr(Key.find('/') + 1).c_str(), *State.NodeName);
	}
};
IMPLEMENT_CLASS(USampleNetStateListener, DormikSample)

// A door whose state the server changes and ticks; simulated proxies run it too.
class ASampleNetDoor : public AActor
{
	DECLARE_CLASS(ASampleNetDoor, AActor)
	static void RegisterReflection(TClassBuilder<ASampleNetDoor>& B) {}
	ASampleNetDoor()
	{
		SetReplicates(true);
		StateMachine = CreateDefaultSubobject<USMStateMachineComponent>("StateMachine");
		StateMachine->StateMachineClass = GDoorMachine;
		StateMachine->bStartOnBeginPlay = true;
		StateMachine->StateChangeAuthority = ESMNetworkConfigurationType::SM_Server;
		StateMachine->NetworkTickConfiguration = ESMNetworkConfigurationType::SM_Server;
		StateMachine->bIncludeSimulatedProxies = true;
	}
	void BeginPlay() override
	{
		if (GListen)
			GListen(this, "door", StateMachine);
		Super::BeginPlay();
	}
	USMStateMachineComponent* StateMachine = nullptr;
};
IMPLEMENT_CLASS(ASampleNetDoor, DormikSample)

// The player's pawn: its machine has the defaults, so the owning client changes and ticks it.
class ASampleNetHero : public APawn
{
	DECLARE_CLASS(ASampleNetHero, APawn)
	static void RegisterReflection(TClassBuilder<ASampleNetHero>& B) {}
	ASampleNetHero()
	{
		StateMachine = CreateDefaultSubobject<USMStateMachineComponent>("StateMachine");
		StateMachine->StateMachineClass = GHeroMachine;
		StateMachine->bStartOnBeginPlay = true;
	}
	void BeginPlay() override
	{
		if (GListen)
			GListen(this, "hero", StateMachine);
		Super::BeginPlay();
	}
	USMStateMachineComponent* StateMachine = nullptr;
};
IMPLEMENT_CLASS(ASampleNetHero, DormikSample)

namespace
{
struct FPeer
{
	const char* Name = "";
	UGameInstance* GameInstance = nullptr;
	UWorld* World = nullptr;
	UNetPeerDriver* Driver = nullptr;
	INetTransport* Endpoint = nullptr;
};

FPeer MakePeer(const char* Name, ENetMode Mode, FSimulatedNetwork& Network)
{
	FPeer Peer;
	Peer.Name = Name;
	Peer.GameInstance = NewObject<UGameInstance>(GetTransientPackage());
	Peer.GameInstance->Init();
	Peer.World = UWorld::CreateWorld(EWorldType::Game, true, "Gatehouse",
	                                 CreatePackage(FString("/") + Name + "/Game/Maps/Gatehouse"));
	Peer.World->SetGameInstance(Peer.GameInstance);
	Peer.GameInstance->SetWorld(Peer.World);
	Peer.World->SetNetMode(Mode);
	Peer.World->InitializeActorsForPlay();
	Peer.World->BeginPlay();
	Peer.Endpoint = Network.CreateEndpoint();
	Peer.Driver = NewObject<UNetPeerDriver>(Peer.World);
	Peer.Driver->PeerName = Name;
	return Peer;
}

void Listen(const char* Peer, const char* Machine, USMStateMachineComponent* Component,
            std::vector<USampleNetStateListener*>& Listeners)
{
	USampleNetStateListener* Listener = NewObject<USampleNetStateListener>(GetTransientPackage());
	Listener->AddToRoot();
	Listener->Key = std::string(Peer) + "/" + Machine;
	Component->OnStateMachineStateStartedEvent.AddDynamic(Listener, &USampleNetStateListener::OnStateStarted);
	Listeners.push_back(Listener);
}

std::string Join(const std::vector<std::string>& States)
{
	std::string Out;
	for (const std::string& State : States)
		Out += (Out.empty() ? "" : " ") + State;
	return Out;
}

// The client's sequence is the server's from the client's first state on (a copy that joined later missed the
// states before it).
bool SameSequence(const std::vector<std::string>& Server, const std::vector<std::string>& Client)
{
	if (Client.empty() || Client.size() > Server.size())
		return false;
	return std::equal(Client.begin(), Client.end(), Server.end() - Client.size());
}
} // namespace

bool RunSampleNetStateMachine(int32 Frames)
{
	GFrame = 0;
	GStarted.clear();
	GDoorMachine = BuildRing("SampleNetDoor", {"Closed", "Opening", "Open", "Closing"}, 0.4f);
	GHeroMachine = BuildRing("SampleNetHero", {"Idle", "Walking", "Running"}, 0.3f);
	UEngine* Engine = UEngine::CreateEngine();
	FSimulatedNetwork Network(20261219);
	FPeer Server = MakePeer("server", NM_DedicatedServer, Network);
	AGameModeBase::StartGame(Server.World);
	Server.Driver->InitServer(Server.World, Server.Endpoint);
	FPeer Client = MakePeer("client", NM_Client, Network);
	Client.Driver->InitClient(Client.World, Client.Endpoint, Server.Endpoint->GetLocalAddress());
	auto Frame = [&]
	{
		++GFrame;
		Engine->Tick(FrameSeconds);
		Network.Advance(FrameSeconds);
	};
	while (GFrame < 120 && Server.Driver->GetConnections().IsEmpty())
		Frame();
	APlayerController* Player =
	    Server.Driver->GetConnections().IsEmpty() ? nullptr : Server.Driver->GetConnections()[0]->GetPlayerController();

	std::vector<USampleNetStateListener*> Listeners;
	GListen = [&](AActor* Actor, const char* Machine, USMStateMachineComponent* Component)
	{ Listen(Actor->GetWorld()->IsNetworkClient() ? "client" : "server", Machine, Component, Listeners); };
	ASampleNetDoor* Door = Server.World->SpawnActor<ASampleNetDoor>();
	ASampleNetHero* Hero = Server.World->SpawnActor<ASampleNetHero>();
	if (Player && Hero)
		Player->Possess(Hero);
	ASampleNetDoor* ClientDoor = nullptr;
	ASampleNetHero* ClientHero = nullptr;
	for (const int32 End = GFrame + Frames; GFrame < End;)
	{
		Frame();
		if (!ClientDoor && Door)
			ClientDoor = Cast<ASampleNetDoor>(Client.Driver->FindObjectByNetId(Server.Driver->GetNetId(Door)));
		if (!ClientHero && Hero)
			ClientHero = Cast<ASampleNetHero>(Client.Driver->FindObjectByNetId(Server.Driver->GetNetId(Hero)));
	}
	// Stop both machines where they are and let what is in flight arrive.
	if (Door)
		Door->StateMachine->Stop();
	if (ClientHero)
		ClientHero->StateMachine->Stop();
	for (int32 Settle = 0; Settle < 120 && !(Server.Driver->IsIdle() && Client.Driver->IsIdle()); ++Settle)
		Frame();

	bool bSame = Door && Hero && ClientDoor && ClientHero;
	for (const char* Machine : {"door", "hero"})
	{
		const std::vector<std::string>& OnServer = GStarted[std::string("server/") + Machine];
		const std::vector<std::string>& OnClient = GStarted[std::string("client/") + Machine];
		const bool bMachineSame = SameSequence(OnServer, OnClient);
		std::printf("  %s: the server saw %zu states, the client %zu; the client's are the server's last %zu: %s\n",
		            Machine, OnServer.size(), OnClient.size(), OnClient.size(), bMachineSame ? "yes" : "NO");
		if (!bMachineSame)
			std::printf("    server: %s\n    client: %s\n", Join(OnServer).c_str(), Join(OnClient).c_str());
		bSame = bSame && bMachineSame;
	}
	std::printf("  server and client %s\n", bSame ? "agree" : "DISAGREE");

	GListen = nullptr;
	for (USampleNetStateListener* Listener : Listeners)
		Listener->RemoveFromRoot();
	for (FPeer* Peer : {&Client, &Server})
	{
		Peer->Driver->Shutdown();
		Peer->GameInstance->Shutdown();
		Peer->World->CleanupWorld(true, true);
		Peer->World->DestroyWorld(true);
	}
	UEngine::ShutdownEngine();
	CollectGarbage();
	return bSame;
}
