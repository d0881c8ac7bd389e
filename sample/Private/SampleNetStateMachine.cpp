/*
 * Runs two timed state machines, a door changed by the server and a hero changed by its owning
 * client, and checks that both peers passed through the same states. BuildRing makes the machine
 * classes, which the actors' constructors read from globals; as each actor begins play, GListen
 * hooks a listener to its component, and the listener appends root states to GStarted under
 * "peer/machine". So the machines must be built and GListen set before an actor is spawned or
 * replicated. The in-process run compares the two recordings, while separate processes each print
 * their own and check that they reached the last states.
 */
#include "SampleNetStateMachine.h"

#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "Net/NetPeerDriver.h"
#include "Net/NetUdpTransport.h"
#include "SMInstance.h"
#include "SMState.h"
#include "SMStateMachineComponent.h"
#include "SMTestSupport/SMGraphBuilder.h"
#include "SampleNetPeer.h"
#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"
#include "UObject/Package.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr float FrameSeconds = 1.f / 60.f;
// Counts frames from the start of a run, including those spent waiting for the client; the
// listener prints it with each state.
int32 GFrame = 0;
// Per peer and machine, the states in the order they started there.
std::map<std::string, std::vector<std::string>> GStarted;

// A ring of timed states: each one ends after Seconds; without bLoop the last one is where the machine stays.
UClass* BuildRing(const char* Name, std::initializer_list<const char*> States, float Seconds, bool bLoop = true)
{
	FSMGraphBuilder G(Name);
	std::vector<FSMGraphBuilder::FNodeId> Ids;
	for (const char* State : States)
		Ids.push_back(G.State(State));
	// With four states and bLoop the last edge goes from 3 to (3 + 1) % 4 = 0. Without bLoop the
	// loop stops one state earlier, so the last state has no way out.
	for (size_t I = 0; I + (bLoop ? 0 : 1) < Ids.size(); ++I)
	{
		// The builder is gone by the time the transition is evaluated, so the lambda keeps copies
		// of the property name and the time, and finds the state by name in whichever instance
		// asks.
		const FName Property = G.GetPropertyName(Ids[I]);
		G.Transition(Ids[I], Ids[(I + 1) % Ids.size()], 0,
		             [Property, Seconds](USMInstance* Instance) {
			             return FSMGraphBuilder::FindByName<FSMState_Base>(Instance, Property)->TimeInState >= Seconds;
		             });
	}
	return G.Build();
}

// The constructors of the door and the hero read these, so both must be set before either actor is
// created.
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
	// "server/door" or "client/hero", for example: the index into GStarted, and cut at the slash
	// for printing.
	std::string Key;
	void OnStateStarted(USMInstance* Instance, FSMStateInfo State)
	{
		// Keeps unnamed nodes and states of nested machines out of the sequence: only states owned
		// by the root machine count.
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
		// Unlike the hero, which keeps the defaults, the door leaves both state changes and
		// ticking to the server.
		StateMachine->StateChangeAuthority = ESMNetworkConfigurationType::SM_Server;
		StateMachine->NetworkTickConfiguration = ESMNetworkConfigurationType::SM_Server;
		StateMachine->bIncludeSimulatedProxies = true;
	}
	void BeginPlay() override
	{
		// GListen is empty outside a run, and a door that begins play then simply goes unheard.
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
using FPeer = FSampleNetPeer;

FPeer MakePeer(const char* Name, ENetMode Mode, FSimulatedNetwork& Network)
{
	return MakeSampleNetPeer(Name, Mode, Network, "Gatehouse");
}

void Listen(const char* Peer, const char* Machine, USMStateMachineComponent* Component,
            std::vector<USampleNetStateListener*>& Listeners)
{
	USampleNetStateListener* Listener = NewObject<USampleNetStateListener>(GetTransientPackage());
	// Only a plain vector holds the listener, which the garbage collector doesn't see, so it is
	// rooted until the end of the run.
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
	// An empty client list fails, so a machine that never started on the client isn't taken for
	// agreement. The size check also keeps the iterator below within the server's list.
	if (Client.empty() || Client.size() > Server.size())
		return false;
	// Compares with the tail of the server's list: "Open Closing" on the client matches "Closed
	// Opening Open Closing" on the server, but "Opening Open" doesn't, as its end is missing.
	return std::equal(Client.begin(), Client.end(), Server.end() - Client.size());
}
} // namespace

// The result is true only if both actors reached the client and both machines' sequences match.
bool RunSampleNetStateMachine(int32 Frames)
{
	GFrame = 0;
	GStarted.clear();
	// At 60 Hz a door state lasts about 24 frames (0.4 s) and a hero state about 18 (0.3 s).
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
	// Gives the client up to 120 frames, two seconds, to connect. Without a connection Player
	// stays null and nobody possesses the hero.
	while (GFrame < 120 && Server.Driver->GetConnections().IsEmpty())
		Frame();
	APlayerController* Player =
	    Server.Driver->GetConnections().IsEmpty() ? nullptr : Server.Driver->GetConnections()[0]->GetPlayerController();

	std::vector<USampleNetStateListener*> Listeners;
	// One function serves both peers here, so it asks the actor's world which side it is on. It
	// holds a reference to the local Listeners and is cleared before this function returns.
	GListen = [&](AActor* Actor, const char* Machine, USMStateMachineComponent* Component)
	{ Listen(Actor->GetWorld()->IsNetworkClient() ? "client" : "server", Machine, Component, Listeners); };
	ASampleNetDoor* Door = Server.World->SpawnActor<ASampleNetDoor>();
	ASampleNetHero* Hero = Server.World->SpawnActor<ASampleNetHero>();
	// Possession makes the client the hero's owner, and so the side that changes its states.
	if (Player && Hero)
		Player->Possess(Hero);
	ASampleNetDoor* ClientDoor = nullptr;
	ASampleNetHero* ClientHero = nullptr;
	// Counted from the current frame: if connecting took 30 frames and Frames is 600, the loop
	// ends at frame 630.
	for (const int32 End = GFrame + Frames; GFrame < End;)
	{
		Frame();
		// The client's copies appear some frames after the spawn, so the lookup repeats until it
		// finds them.
		if (!ClientDoor && Door)
			ClientDoor = Cast<ASampleNetDoor>(Client.Driver->FindObjectByNetId(Server.Driver->GetNetId(Door)));
		if (!ClientHero && Hero)
			ClientHero = Cast<ASampleNetHero>(Client.Driver->FindObjectByNetId(Server.Driver->GetNetId(Hero)));
	}
	// Stop both machines where they are and let what is in flight arrive.
	if (Door)
		Door->StateMachine->Stop();
	// Each machine is stopped on the side that drives it: the door on the server, the hero on the
	// client.
	if (ClientHero)
		ClientHero->StateMachine->Stop();
	// The listeners are still bound, so state changes that arrive in these frames are recorded
	// too.
	for (int32 Settle = 0; Settle < 120 && !(Server.Driver->IsIdle() && Client.Driver->IsIdle()); ++Settle)
		Frame();

	bool bSame = Door && Hero && ClientDoor && ClientHero;
	for (const char* Machine : {"door", "hero"})
	{
		// A missing key yields an empty list, which SameSequence rejects if it is the client's.
		// Adding the second key leaves the first reference valid, as std::map doesn't move its
		// elements.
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

	// Cleared before the local Listeners it refers to goes out of scope.
	GListen = nullptr;
	for (USampleNetStateListener* Listener : Listeners)
		Listener->RemoveFromRoot();
	for (FPeer* Peer : {&Client, &Server})
		DestroySampleNetPeer(*Peer);
	UEngine::ShutdownEngine();
	CollectGarbage();
	return bSame;
}

// ---- the same machines as a server process and a client process over UDP on 127.0.0.1 ----

namespace
{
// Each machine runs its states once, so both processes can print the whole sequence.
void BuildProcessMachines()
{
	// The last states have no transition: the door reaches "Shut" after 4 * 0.4 = 1.6 s and the
	// hero "Resting" after 3 * 0.3 = 0.9 s. Finished tests for these two names, so they must
	// change together.
	GDoorMachine = BuildRing("SampleNetDoorOnce", {"Closed", "Opening", "Open", "Closing", "Shut"}, 0.4f, false);
	GHeroMachine = BuildRing("SampleNetHeroOnce", {"Idle", "Walking", "Running", "Resting"}, 0.3f, false);
}

UWorld* MakeProcessWorld(ENetMode Mode)
{
	UGameInstance* GameInstance = NewObject<UGameInstance>(GetTransientPackage());
	GameInstance->Init();
	UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, "Gatehouse");
	World->SetGameInstance(GameInstance);
	GameInstance->SetWorld(World);
	// As with the in-process peers, the mode must be in place before actors are initialised and
	// play begins.
	World->SetNetMode(Mode);
	World->InitializeActorsForPlay();
	World->BeginPlay();
	return World;
}

bool Finished(const char* Peer)
{
	// A machine that hasn't started here has an empty list, so emptiness is tested before the last
	// element is read.
	const std::vector<std::string>& Door = GStarted[std::string(Peer) + "/door"];
	const std::vector<std::string>& Hero = GStarted[std::string(Peer) + "/hero"];
	return !Door.empty() && Door.back() == "Shut" && !Hero.empty() && Hero.back() == "Resting";
}

void PrintSequences(const char* Peer)
{
	for (const char* Machine : {"door", "hero"})
		std::printf("%s sequence %s: %s\n", Peer, Machine, Join(GStarted[std::string(Peer) + "/" + Machine]).c_str());
	std::fflush(stdout);
}

// Real-time frames: the processes talk over real sockets.
template <typename FDone>
void RunFrames(UEngine* Engine, double Seconds, FDone Done)
{
	// The deadline is set anew on each call, and Done is asked before each frame, so a condition
	// that already holds plays no frame.
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	while (std::chrono::steady_clock::now() < Deadline && !Done())
	{
		++GFrame;
		Engine->Tick(FrameSeconds);
		std::this_thread::sleep_for(std::chrono::duration<double>(FrameSeconds));
	}
}
} // namespace

// Returns 0 only if a player came and both machines reached their last state on the server; a port
// that can't be opened gives 1.
int RunSampleNetMachinesServer(int32 Port, double Seconds, double LossPercent, uint64 Seed)
{
	GFrame = 0;
	GStarted.clear();
	BuildProcessMachines();
	FString Error;
	std::unique_ptr<FUdpTransport> Socket = FUdpTransport::Open(uint16(Port), &Error);
	if (!Socket)
	{
		std::fprintf(stderr, "Cannot serve on 127.0.0.1:%d: %s\n", Port, *Error);
		return 1;
	}
	if (LossPercent > 0)
		Socket->SetConditions(FLinkConditions::Lossy(LossPercent / 100.0, 0.05, 0.05), Seed);
	UEngine* Engine = UEngine::CreateEngine();
	UWorld* World = MakeProcessWorld(NM_DedicatedServer);
	AGameModeBase::StartGame(World);
	UNetPeerDriver* Driver = NewObject<UNetPeerDriver>(World);
	Driver->PeerName = "server";
	Driver->InitServer(World, Socket.get());
	std::printf("Serving on 127.0.0.1:%u\n", unsigned(Socket->GetLocalAddress().Port));
	std::fflush(stdout);
	std::vector<USampleNetStateListener*> Listeners;
	// In a process of its own there is just one peer, so its name is fixed here.
	GListen = [&](AActor*, const char* Machine, USMStateMachineComponent* Component)
	{ Listen("server", Machine, Component, Listeners); };
	APlayerController* Player = nullptr;
	// Waiting for the player and playing are separate RunFrames calls, so each may take up to
	// Seconds.
	RunFrames(Engine, Seconds,
	          [&]
	          {
		          // The wait ends on the player controller and not on the connection, because
		          // Possess below needs the controller.
		          if (!Driver->GetConnections().IsEmpty())
			          Player = Driver->GetConnections()[0]->GetPlayerController();
		          return Player != nullptr;
	          });
	bool bHadClient = Player != nullptr;
	if (Player)
	{
		// The game starts once the player is in: the door, and the player's pawn.
		World->SpawnActor<ASampleNetDoor>();
		ASampleNetHero* Hero = World->SpawnActor<ASampleNetHero>();
		if (Hero)
			Player->Possess(Hero);
		// Until the player has left, having seen the game out.
		RunFrames(Engine, Seconds, [&] { return Driver->GetConnections().IsEmpty(); });
	}
	PrintSequences("server");
	GListen = nullptr;
	for (USampleNetStateListener* Listener : Listeners)
		Listener->RemoveFromRoot();
	// The driver uses the socket through a bare pointer, so it shuts down before Socket is
	// released on return.
	Driver->Shutdown();
	UEngine::ShutdownEngine();
	return bHadClient && Finished("server") ? 0 : 1;
}

// Returns 2 for an address that doesn't parse, 1 for a socket failure or an unfinished game, and 0
// when both machines reached their last state.
int RunSampleNetMachinesClient(const char* ServerAddress, double Seconds, double LossPercent, uint64 Seed)
{
	GFrame = 0;
	GStarted.clear();
	// The server process makes the same call, so both sides run machines with equal names, states
	// and times.
	BuildProcessMachines();
	FNetAddress Server;
	FString Error;
	if (!FUdpTransport::ParseLoopbackAddress(ServerAddress ? ServerAddress : "", Server, &Error))
	{
		std::fprintf(stderr, "Refusing to connect: %s\n", *Error);
		return 2;
	}
	std::unique_ptr<FUdpTransport> Socket = FUdpTransport::Open(0, &Error);
	if (!Socket)
	{
		std::fprintf(stderr, "Cannot open a socket: %s\n", *Error);
		return 1;
	}
	if (LossPercent > 0)
		Socket->SetConditions(FLinkConditions::Lossy(LossPercent / 100.0, 0.05, 0.05), Seed);
	UEngine* Engine = UEngine::CreateEngine();
	UWorld* World = MakeProcessWorld(NM_Client);
	UNetPeerDriver* Driver = NewObject<UNetPeerDriver>(World);
	Driver->PeerName = "client";
	std::vector<USampleNetStateListener*> Listeners;
	// Set before the driver connects, so that a listener is ready when the replicated door and
	// hero begin play.
	GListen = [&](AActor*, const char* Machine, USMStateMachineComponent* Component)
	{ Listen("client", Machine, Component, Listeners); };
	Driver->InitClient(World, Socket.get(), Server);
	// Both machines at their last state, and what this client changed has reached the server.
	RunFrames(Engine, Seconds, [&] { return Finished("client") && Driver->IsIdle(); });
	// Each call has a deadline of one frame and sleeps at least that long, so it plays one frame;
	// 30 calls add about half a second in which late traffic can still move.
	for (int32 Settle = 0; Settle < 30; ++Settle)
		RunFrames(Engine, FrameSeconds, [] { return false; });
	PrintSequences("client");
	// The main loop may also have ended on its deadline, so the result is asked for again.
	const bool bDone = Finished("client");
	GListen = nullptr;
	for (USampleNetStateListener* Listener : Listeners)
		Listener->RemoveFromRoot();
	Driver->Shutdown();
	UEngine::ShutdownEngine();
	return bDone ? 0 : 1;
}
