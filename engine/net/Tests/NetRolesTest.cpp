/*
 * Checks which roles, owning connection and local-controller answer an actor has, seen from a
 * standalone world, a server or a client. The table test builds a fresh engine for each row, finds
 * the actor of the row's kind on the server and, for client rows, goes on with the client's copy
 * of it. Server and client rows thus look at the same kinds of actor from both ends of a
 * connection. The last test changes possession and ownership on a running server and separates
 * what holds at once from what a client learns only after more frames.
 */
#include "NetTestFixture.h"

#include "Engine/GameInstance.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"

namespace
{
// Selects the actor a row examines. Pawns and controllers come from players who logged in, the
// game state from the world, and the rest are spawned by the test.
enum class EActorKind : uint8
{
	HostPawn,
	RemotePawn,
	RemoteController,
	PawnOwned,
	Unowned,
	NotReplicated,
	GameState,
};
const char* KindName(EActorKind Kind)
{
	// The names stand in the order of the enumerators, whose value is the index, so a new kind
	// needs its name at the same position.
	const char* Names[] = {"host pawn",           "remote client's pawn",     "its controller",
	                       "actor its pawn owns", "unowned replicated actor", "non-replicated actor",
	                       "game state"};
	return Names[int32(Kind)];
}
// The expected result of GetNetConnection. None stands for null; OfTheClient is the server's
// connection to that client or, in client rows, the client's connection to the server.
enum class EOwningConnection : uint8
{
	None,
	OfTheClient,
};
// Mode and Kind choose the set-up; the other members are the answers expected from the actor.
struct FRoleRow
{
	ENetMode Mode;
	EActorKind Kind;
	ENetRole Local;
	ENetRole Remote;
	EOwningConnection Connection;
	// 1 expects a local controller and 0 one that is not: the same player's controller is 0 on a
	// server and 1 on the client that plays it.
	int32 LocalController; // -1 when the actor is not a controller
	// Read through the component for actors that have the test part; for others it is compared
	// with the actor's own local role.
	ENetRole ComponentOwnerRole;
};
} // namespace

TEST_F(FNetTableTest, RolesOwnershipAndLocalControllersFollowTheNetModeAndTheActor)
{
	using enum EActorKind;
	using enum EOwningConnection;
	// For replicated actors, client rows mirror server rows: the client's pawn is authority with
	// an autonomous remote on the server, and autonomous with an authority remote on its client.
	// The host's pawn breaks the mirror, since it is autonomous in the server's remote role but
	// only simulated on a client that does not own it.
	const FRoleRow Rows[] = {
	    {NM_Standalone, RemotePawn, ROLE_Authority, ROLE_None, None, -1, ROLE_Authority},
	    {NM_Standalone, RemoteController, ROLE_Authority, ROLE_None, None, 1, ROLE_Authority},
	    {NM_Standalone, NotReplicated, ROLE_Authority, ROLE_None, None, -1, ROLE_Authority},
	    {NM_DedicatedServer, RemotePawn, ROLE_Authority, ROLE_AutonomousProxy, OfTheClient, -1, ROLE_Authority},
	    {NM_DedicatedServer, RemoteController, ROLE_Authority, ROLE_AutonomousProxy, OfTheClient, 0, ROLE_Authority},
	    {NM_DedicatedServer, PawnOwned, ROLE_Authority, ROLE_SimulatedProxy, OfTheClient, -1, ROLE_Authority},
	    {NM_DedicatedServer, Unowned, ROLE_Authority, ROLE_SimulatedProxy, None, -1, ROLE_Authority},
	    {NM_DedicatedServer, NotReplicated, ROLE_Authority, ROLE_None, None, -1, ROLE_Authority},
	    {NM_DedicatedServer, GameState, ROLE_Authority, ROLE_SimulatedProxy, None, -1, ROLE_Authority},
	    {NM_ListenServer, HostPawn, ROLE_Authority, ROLE_AutonomousProxy, None, -1, ROLE_Authority},
	    {NM_ListenServer, RemotePawn, ROLE_Authority, ROLE_AutonomousProxy, OfTheClient, -1, ROLE_Authority},
	    {NM_ListenServer, RemoteController, ROLE_Authority, ROLE_AutonomousProxy, OfTheClient, 0, ROLE_Authority},
	    {NM_Client, HostPawn, ROLE_SimulatedProxy, ROLE_Authority, None, -1, ROLE_SimulatedProxy},
	    {NM_Client, RemotePawn, ROLE_AutonomousProxy, ROLE_Authority, OfTheClient, -1, ROLE_AutonomousProxy},
	    {NM_Client, RemoteController, ROLE_AutonomousProxy, ROLE_Authority, OfTheClient, 1, ROLE_AutonomousProxy},
	    {NM_Client, PawnOwned, ROLE_SimulatedProxy, ROLE_Authority, OfTheClient, -1, ROLE_SimulatedProxy},
	    {NM_Client, Unowned, ROLE_SimulatedProxy, ROLE_Authority, None, -1, ROLE_SimulatedProxy},
	    {NM_Client, NotReplicated, ROLE_Authority, ROLE_None, None, -1, ROLE_Authority},
	    {NM_Client, GameState, ROLE_SimulatedProxy, ROLE_Authority, None, -1, ROLE_SimulatedProxy},
	};
	for (const FRoleRow& Row : Rows)
	{
		SCOPED_TRACE(std::string(KindName(Row.Kind)) + " in net mode " + std::to_string(int(Row.Mode)));
		// A new engine per row keeps the worlds and players of one row out of the next.
		FTestEngine RowEngine;
		AActor* Actor = nullptr;
		UNetConnection* ClientConnection = nullptr;
		if (Row.Mode == NM_Standalone)
		{
			UWorld* World = RowEngine.CreateWorld("Alone");
			// The game has to be started first, because the next line asks the world for its game
			// mode and logs a player in through it.
			AGameModeBase::StartGame(World);
			APlayerController* PC = World->GetAuthGameMode()->Login();
			Actor = Row.Kind == RemotePawn         ? static_cast<AActor*>(PC->GetPawn())
			        : Row.Kind == RemoteController ? static_cast<AActor*>(PC)
			                                       : World->SpawnActor<AActor>();
			ASSERT_NE(Actor, nullptr);
			EXPECT_EQ(Actor->GetLocalRole(), Row.Local);
			EXPECT_EQ(Actor->GetRemoteRole(), Row.Remote);
			EXPECT_EQ(Actor->GetNetConnection(), nullptr);
			if (Row.LocalController >= 0)
			{
				EXPECT_EQ(Cast<AController>(Actor)->IsLocalController(), Row.LocalController == 1);
			}
			continue;
		}
		FNetTestHarness Net(RowEngine);
		// Rows about the host's pawn need a listen server even when they are checked on the
		// client; other client rows run against a dedicated server.
		auto& Server =
		    Net.StartServer(Row.Mode == NM_ListenServer || Row.Kind == HostPawn ? NM_ListenServer : NM_DedicatedServer);
		auto& Client = Net.AddClient();
		ASSERT_TRUE(Net.PumpUntilIdle());
		APlayerController* ServerPC = Net.GetServerPlayerOf(Client);
		ASSERT_NE(ServerPC, nullptr);
		FActorSpawnParameters Params;
		// The owned actor is given no connection itself. Its row expects the client's connection,
		// which it can reach only through its owner, the pawn.
		Params.Owner = ServerPC->GetPawn();
		ANetTestActor* Owned = Server.World->SpawnActor<ANetTestActor>(Params);
		ANetTestActor* Loose = Server.World->SpawnActor<ANetTestActor>();
		AActor* Plain = Server.World->SpawnActor<AActor>();
		// A second pump brings the actors just spawned to the client; without it CopyOf would have
		// no counterpart for them.
		ASSERT_TRUE(Net.PumpUntilIdle());
		const bool bOnClient = Row.Mode == NM_Client;
		auto Pick = [&](AActor* OnServer) -> AActor*
		{ return bOnClient ? CopyOf(Server, Client, OnServer) : OnServer; };
		switch (Row.Kind)
		{
		case HostPawn:
			ASSERT_NE(Net.GetHostPlayer(), nullptr);
			Actor = Pick(Net.GetHostPlayer()->GetPawn());
			break;
		case RemotePawn:
			Actor = Pick(ServerPC->GetPawn());
			break;
		case RemoteController:
			Actor = Pick(ServerPC);
			break;
		case PawnOwned:
			Actor = Pick(Owned);
			break;
		case Unowned:
			Actor = Pick(Loose);
			break;
		case NotReplicated:
			// The server's plain actor never reaches the client, so the client row spawns its own,
			// which has authority there and no remote role.
			Actor = bOnClient ? Client.World->SpawnActor<AActor>() : Plain;
			break;
		case GameState:
			Actor = Pick(Server.World->GetGameState());
			if (bOnClient)
			{
				// The client's world must report the replicated copy as its game state, not merely
				// contain it.
				EXPECT_EQ(Client.World->GetGameState(), Actor);
			}
			break;
		}
		ASSERT_NE(Actor, nullptr);
		ClientConnection = bOnClient ? Client.Driver->GetServerConnection() : Net.ServerConnectionOf(Client);
		EXPECT_EQ(Actor->GetLocalRole(), Row.Local);
		EXPECT_EQ(Actor->GetRemoteRole(), Row.Remote);
		EXPECT_EQ(Actor->GetNetConnection(), Row.Connection == OfTheClient ? ClientConnection : nullptr);
		if (Row.LocalController >= 0)
		{
			EXPECT_EQ(Cast<AController>(Actor)->IsLocalController(), Row.LocalController == 1);
		}
		if (ANetTestActor* Thing = Cast<ANetTestActor>(Actor))
		{
			EXPECT_EQ(Thing->Part->GetOwnerRole(), Row.ComponentOwnerRole);
		}
		else
		{
			EXPECT_EQ(Actor->GetLocalRole(), Row.ComponentOwnerRole);
		}
	}
}

TEST_F(FNetTest, PossessionAndOwnerChangesMoveRolesAtOnceOnTheServerAndAtTheNextUpdateOnClients)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	ASSERT_TRUE(Net.PumpUntilIdle());
	UNetTestListener* Listener = NewObject<UNetTestListener>(Server.GameInstance);
	// Registration gives the game instance a reference to the listener, so it stays alive while
	// the delegate is bound to it.
	Server.GameInstance->RegisterReferencedObject(Listener);
	ASSERT_TRUE(Server.GameInstance->OnPawnControllerChangedDelegates.AddDynamic(
	    Listener, &UNetTestListener::OnPawnControllerChanged));
	APlayerController* PC = Net.GetServerPlayerOf(Client);
	APawn* First = PC->GetPawn();
	FActorSpawnParameters Params;
	// A fixed name lets the expected event be spelled out; the first pawn's generated name has to
	// be read with GetName.
	Params.Name = "Second";
	APawn* Second = Server.World->SpawnActor<APawn>(Params);
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	ASSERT_TRUE(Net.PumpUntilIdle());

	// No frame runs between here and the next pump, so the checks up to that point see only what
	// the two calls did directly.
	PC->Possess(Second);
	Thing->SetOwner(Second);
	EXPECT_EQ(Second->GetRemoteRole(), ROLE_AutonomousProxy);
	EXPECT_EQ(First->GetRemoteRole(), ROLE_SimulatedProxy);
	EXPECT_EQ(Thing->GetNetConnection(), Net.ServerConnectionOf(Client));
	// The old pawn loses its controller before the new one gains it, and each change is reported
	// once.
	EXPECT_EQ(Listener->Events,
	          (std::vector<std::string>{*(First->GetName() + "->None"), "Second->" + std::string(*PC->GetName())}));

	APawn* SecondCopy = CopyOf(Server, Client, Second);
	APawn* FirstCopy = CopyOf(Server, Client, First);
	ANetTestActor* ThingCopy = CopyOf(Server, Client, Thing);
	EXPECT_EQ(SecondCopy->GetLocalRole(), ROLE_SimulatedProxy) << "not before the next replication";
	ASSERT_TRUE(Net.PumpUntilIdle());
	EXPECT_EQ(SecondCopy->GetLocalRole(), ROLE_AutonomousProxy);
	EXPECT_EQ(FirstCopy->GetLocalRole(), ROLE_SimulatedProxy);
	// The owner arrives as the client's own copy of the second pawn, and through that owner the
	// actor now finds the client's connection to the server.
	EXPECT_EQ(ThingCopy->GetOwner(), SecondCopy);
	EXPECT_EQ(ThingCopy->GetNetConnection(), Client.Driver->GetServerConnection());
}
