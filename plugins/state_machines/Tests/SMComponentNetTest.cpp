// The component in networked games: what every role may do, as a table over net modes, owners and settings; the
// replicated instance reaching clients and starting there; new channels, a replicated instance going away and a
// change of the owning pawn's controller.
#include "SMTestFixture.h"

#include "Engine/World.h"
#include "GameFramework/Controller.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "SMInstance.h"
#include "SMState.h"
#include "SMStateMachineComponent.h"
#include "Testing/NetTestHarness.h"
#include "UObject/FunctionCall.h"

namespace
{
using FComponentSettings = std::function<void(USMStateMachineComponent&)>;
// Actors are spawned by class and take no constructor arguments, so the machine class and settings
// for the next component wait in these statics. The clients' copies are built by the same
// constructors in the same process, so both values must stay set until the pawn has replicated,
// not just until SpawnActor returns.
struct FNextComponent
{
	static inline UClass* Class = nullptr;
	static inline FComponentSettings Settings;
	static USMStateMachineComponent* Make(UObject* Owner)
	{
		// The cast is unchecked, so Owner must be an actor. CreateDefaultSubobject works only
		// while that actor is being constructed, which is why the test actors call Make from their
		// constructors.
		auto* C = static_cast<AActor*>(Owner)->CreateDefaultSubobject<USMStateMachineComponent>("StateMachine");
		C->StateMachineClass = Class;
		// An empty std::function throws when called. Skipping it leaves the component at its own
		// defaults, which is what a case with {} as its settings wants.
		if (Settings)
			Settings(*C);
		return C;
	}
};
} // namespace

// A pawn that carries the component from its constructor, as a game's pawn class would.
class ASMTestPawn : public APawn
{
	DECLARE_CLASS(ASMTestPawn, APawn)
	static void RegisterReflection(TClassBuilder<ASMTestPawn>& B) {}
	ASMTestPawn() { StateMachine = FNextComponent::Make(this); }
	USMStateMachineComponent* StateMachine = nullptr;
};
IMPLEMENT_CLASS(ASMTestPawn, SMSystemTests)

// An actor that is no pawn, owned by a player's controller.
class ASMTestOwnedActor : public AActor
{
	DECLARE_CLASS(ASMTestOwnedActor, AActor)
	static void RegisterReflection(TClassBuilder<ASMTestOwnedActor>& B) {}
	ASMTestOwnedActor()
	{
		// Unlike the pawn above, this class asks for replication itself. Without it the actor
		// would get no net id and CopyOn would find nothing on the client.
		SetReplicates(true);
		StateMachine = FNextComponent::Make(this);
	}
	USMStateMachineComponent* StateMachine = nullptr;
};
IMPLEMENT_CLASS(ASMTestOwnedActor, SMSystemTests)

class FSMComponentNet : public FSMTest
{
protected:
	void TearDown() override
	{
		// The statics outlive the fixture. Left set, they would hand this test's class, and
		// lambdas that may capture its locals, to the next actor constructed in another test.
		FNextComponent::Class = nullptr;
		FNextComponent::Settings = nullptr;
		FSMTest::TearDown();
	}
	UClass* AToB(const char* Name)
	{
		FSMGraphBuilder G(Unique(Name), Log);
		const auto A = G.State("A");
		const auto B = G.State("B");
		// The condition never passes, so the machine stays in A and the roles are compared with no
		// state change under way.
		G.Transition(A, B, 0, [](USMInstance*) { return false; });
		return G.Build();
	}
	template <typename T>
	static T* CopyOn(FNetTestHarness::FPeer& Server, FNetTestHarness::FPeer& Client, T* Actor)
	{
		// The two peers' objects are different pointers in one process, so the net id is the key
		// they share. An actor the server has not replicated has id 0 and gives null, as does a
		// copy of another type. Nothing is pumped here, so call it once the actor has had time to
		// arrive.
		const uint32 Id = Server.Driver->GetNetId(Actor);
		return Id ? Cast<T>(Client.Driver->FindObjectByNetId(Id)) : nullptr;
	}
	// HasAuthority, IsSimulatedProxy, CanChangeState, CanExecuteStateLogic, CanExecuteTransitionEnteredLogic,
	// CanTickNetworked, CanApplyStateChangesImmediately, IsSelfAuthoritativeClient, IsServerHoldingTransactions,
	// then the instance's can-change, apply-locally and execute-logic bits ("---" without an initialised instance).
	static std::string Row(const USMStateMachineComponent* C)
	{
		std::string Out;
		// The order of this list fixes the meaning of each digit in the expected rows, so changing
		// it means rewriting the table. For example 001111110111 reads: no authority, no proxy,
		// may change state, runs state logic, runs transition-entered logic, ticks, applies at
		// once, self-authoritative, not holding, and then the instance's three bits set.
		for (bool B :
		     {C->HasAuthority(), C->IsSimulatedProxy(), C->CanChangeState(), C->CanExecuteStateLogic(),
		      C->CanExecuteTransitionEnteredLogic(), C->CanTickNetworked(), C->CanApplyStateChangesImmediately(),
		      C->IsSelfAuthoritativeClient(), C->IsServerHoldingTransactions()})
			Out += B ? '1' : '0';
		const USMInstance* I = C->GetInstance();
		if (!I || !I->IsInitialized())
			return Out + "---";
		// These bits are stored on the instance, while the digits before them are the component's
		// answers. Printing both shows whether the component's configuration reached the instance.
		for (uint16 Bit : {USMInstance::SF_NetCanChangeState, USMInstance::SF_NetApplyStateChangesLocally,
		                   USMInstance::SF_NetExecuteStateLogic})
			Out += I->HasStatus(Bit) ? '1' : '0';
		return Out;
	}
	static int32 CallsNamed(const UNetPeerDriver* Driver, const char* Needle, bool bReceived)
	{
		// Needle matches anywhere in the name, so "FullSync" also counts SERVER_FullSync. The
		// count runs over the driver's whole log, and a test that looks at one step has to
		// subtract a count taken before it.
		int32 Count = 0;
		for (const FNetCallRecord& Call : Driver->GetCallLog())
			if (Call.bReceived == bReceived && std::string(*Call.Function).find(Needle) != std::string::npos)
				++Count;
		return Count;
	}
	// The harness is built on this engine. A harness held by a derived fixture is destroyed first,
	// because derived members go before those of the base.
	FTestEngine Engine;
};

// Each case gets a fresh network of a server and two clients, spawns one actor in the given
// ownership, lets it replicate and compares the rows of up to three components with the table.
TEST_F(FSMComponentNet, EveryRoleAnswersThePermissionQuestionsAsItsSettingsSay)
{
	using enum ESMNetworkConfigurationType;
	enum class EOwner : uint8
	{
		// Client 0's pawn; client 1 sees a simulated proxy.
		ClientPawn,
		// Listen server only: the host's pawn (client 0 sees a proxy) beside client 0's own.
		HostPawn,
		// An actor client 0's controller owns, with an autonomous remote role.
		ClientOwnedActor,
		// A pawn an AI controller on the server possesses.
		AIPawn,
	};
	struct FCase
	{
		const char* Name;
		// The mode also decides what Other means: with a listen server it is never the second
		// client's copy.
		ENetMode Mode;
		EOwner Owner;
		FComponentSettings Settings;
		// The server's component, the owning (or first) client's and the other client's.
		const char* Server;
		const char* Owning;
		// A bare "---" means that no component is looked up for this case. A row that ends in
		// "---" means the component exists but has no initialised instance.
		const char* Other;
	};
	auto Set = [](ESMNetworkConfigurationType Change, bool bWait)
	{
		// Captures by value, because the returned function is stored in the table and runs long
		// after Set has returned.
		return [=](USMStateMachineComponent& C)
		{
			C.StateChangeAuthority = Change;
			C.bWaitForTransactionsFromServer = bWait;
		};
	};
	// Neighbouring rows are meant to be read against each other. Waiting for the server turns the
	// owner's 001111110111 into 001111000101: it may still change state, but loses applying at
	// once, being self-authoritative and the instance's apply-locally bit. The server's row loses
	// that last bit too, going from 100110000011 to 100110000001.
	const FCase Cases[] = {
	    {"defaults", NM_DedicatedServer, EOwner::ClientPawn, {}, "100110000011", "001111110111", "010000000---"},
	    {"defaults, wait for the server", NM_DedicatedServer, EOwner::ClientPawn, Set(SM_Client, true), "100110000001",
	     "001111000101", "010000000---"},
	    {"server changes state", NM_DedicatedServer, EOwner::ClientPawn, Set(SM_Server, false), "101110100111",
	     "000111000011", "010000000---"},
	    {"server changes state, wait for the server", NM_DedicatedServer, EOwner::ClientPawn, Set(SM_Server, true),
	     "101110100111", "000111000001", "010000000---"},
	    {"both change state", NM_DedicatedServer, EOwner::ClientPawn, Set(SM_ClientAndServer, false), "101110100111",
	     "001111110111", "010000000---"},
	    {"both change state, wait for the server", NM_DedicatedServer, EOwner::ClientPawn,
	     Set(SM_ClientAndServer, true), "101110100111", "001111000101", "010000000---"},
	    {"logic on the server, transition-entered on the client, ticks on the server", NM_DedicatedServer,
	     EOwner::ClientPawn,
	     [](USMStateMachineComponent& C)
	     {
		     // Changing state and running its logic are separate rights. The owner's 001010110110
		     // may change state and run transition-entered logic, yet it neither runs state logic
		     // nor ticks, and its instance's last bit is 0 to match.
		     C.NetworkStateExecution = SM_Server;
		     C.NetworkTransitionEnteredConfiguration = SM_Client;
		     C.NetworkTickConfiguration = SM_Server;
	     },
	     "100101000011", "001010110110", "010000000---"},
	    {"logic on the client, transition-entered on the server, ticks on both", NM_DedicatedServer, EOwner::ClientPawn,
	     [](USMStateMachineComponent& C)
	     {
		     // The mirror of the case above: the server's 100011000010 loses state logic, keeps
		     // transition-entered logic and ticks, although it still may not change state.
		     C.NetworkStateExecution = SM_Client;
		     C.NetworkTransitionEnteredConfiguration = SM_Server;
		     C.NetworkTickConfiguration = SM_ClientAndServer;
	     },
	     "100011000010", "001101110111", "010000000---"},
	    {"simulated proxies included", NM_DedicatedServer, EOwner::ClientPawn,
	     [](USMStateMachineComponent& C) { C.bIncludeSimulatedProxies = true; }, "100110000011", "001111110111",
	     "010111000011"},
	    // Listen server: Server is the host's component for the pawn named by Owner, Owning client 0's copy of it,
	    // Other the host's component for client 0's own pawn.
	    {"listen server, the host's own pawn",
	     NM_ListenServer,
	     EOwner::HostPawn,
	     {},
	     "101111100111",
	     "010000000---",
	     "100110000011"},
	    {"listen server, both change state", NM_ListenServer, EOwner::HostPawn, Set(SM_ClientAndServer, false),
	     "101111100111", "010000000---", "100110000011"},
	    {"listen server, a remote client's pawn",
	     NM_ListenServer,
	     EOwner::ClientPawn,
	     {},
	     "100110000011",
	     "001111110111",
	     "---"},
	    // An autonomous owner that is no pawn changes state but, with the default tick setting, ticks nowhere.
	    {"an owned actor that is no pawn",
	     NM_DedicatedServer,
	     EOwner::ClientOwnedActor,
	     {},
	     "100110000011",
	     "001110100111",
	     "010000000---"},
	    {"an AI pawn", NM_DedicatedServer, EOwner::AIPawn, {}, "101111100111", "010000000---", "010000000---"},
	};
	// Built once and shared, since the cases differ in settings and ownership and not in the
	// machine.
	UClass* Class = AToB("Roles");
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Lives for one pass of the loop, so its worlds and drivers are gone before the next case
		// builds its own.
		FNetTestHarness Net(Engine);
		auto& Server = Net.StartServer(Case.Mode);
		auto& First = Net.AddClient();
		auto& Second = Net.AddClient();
		// The clients have to be connected before the switch below asks the server for the first
		// one's player controller.
		ASSERT_TRUE(Net.PumpUntilIdle());
		// Must come before the spawn, because the actor's constructor reads both values.
		FNextComponent::Class = Class;
		FNextComponent::Settings = Case.Settings;
		USMStateMachineComponent* OnServer = nullptr;
		USMStateMachineComponent* Owning = nullptr;
		USMStateMachineComponent* Other = nullptr;
		AActor* Actor = nullptr;
		ASMTestPawn* FirstsPawn = nullptr;
		switch (Case.Owner)
		{
		case EOwner::ClientPawn:
		case EOwner::HostPawn:
		{
			// Client 0 gets a pawn in both cases. For HostPawn it becomes the Other component, and
			// the actor under test is replaced by the host's pawn below.
			FirstsPawn = Server.World->SpawnActor<ASMTestPawn>();
			Net.GetServerPlayerOf(First)->Possess(FirstsPawn);
			Actor = FirstsPawn;
			if (Case.Owner == EOwner::HostPawn)
			{
				ASMTestPawn* Host = Server.World->SpawnActor<ASMTestPawn>();
				Net.GetHostPlayer()->Possess(Host);
				Actor = Host;
			}
			break;
		}
		case EOwner::ClientOwnedActor:
		{
			Actor = Server.World->SpawnActor<ASMTestOwnedActor>();
			Actor->SetOwner(Net.GetServerPlayerOf(First));
			// Possession makes a pawn autonomous on its player's machine. This actor cannot be
			// possessed, so the owner and the role are set by hand; with the default role the
			// client would see a simulated proxy.
			Actor->SetRemoteRole(ROLE_AutonomousProxy);
			break;
		}
		case EOwner::AIPawn:
		{
			Actor = Server.World->SpawnActor<ASMTestPawn>();
			// A plain controller belongs to no player, so neither client owns the pawn. Both see
			// the proxy row 010000000---, and the server answers 101111100111, as it does for a
			// listen server host's own pawn.
			Server.World->SpawnActor<AController>()->Possess(static_cast<APawn*>(Actor));
			break;
		}
		}
		ASSERT_NE(Actor, nullptr);
		ASSERT_TRUE(Net.PumpUntilIdle());
		// Accepts null so that a copy that never arrived fails at the assertions below instead of
		// crashing here.
		auto ComponentOf = [](AActor* A) { return A ? A->FindComponentByClass<USMStateMachineComponent>() : nullptr; };
		OnServer = ComponentOf(Actor);
		Owning = ComponentOf(CopyOn(Server, First, Actor));
		// A remote client's pawn on a listen server matches neither branch. Other stays null there
		// and is compared as "---".
		if (Case.Owner == EOwner::HostPawn)
			Other = ComponentOf(FirstsPawn);
		else if (Case.Mode != NM_ListenServer)
			Other = ComponentOf(CopyOn(Server, Second, Actor));
		ASSERT_NE(OnServer, nullptr);
		ASSERT_NE(Owning, nullptr);
		EXPECT_TRUE(OnServer->IsConfiguredForNetworking());
		EXPECT_TRUE(Owning->IsConfiguredForNetworking());
		EXPECT_EQ(Row(OnServer), Case.Server);
		EXPECT_EQ(Row(Owning), Case.Owning);
		EXPECT_EQ(Other ? Row(Other) : std::string("---"), Case.Other);
	}
}

// Play builds a server and two clients around one possessed pawn and leaves pointers to the three
// components in Pawn, OwnerCopy and OtherCopy. The machine waits in A until a test sets bGo. Tests
// that must hold back a channel, or need a switch Play does not take, build the same scene by
// hand.
class FSMComponentStartUp : public FSMComponentNet
{
protected:
	// Root A -> B (when bGo) and a referenced machine that replicates as a reference.
	UClass* Machine()
	{
		FSMGraphBuilder Inner(Unique("StartUpInner"), Log);
		Inner.State("Hold");
		// Gives the outer instance the single entry in its replicated references that the tests
		// below look up and, in one case, take away.
		Inner.InstanceDefaults([](USMInstance& I) { I.SetCanReplicateAsReference(true); });
		UClass* InnerClass = Inner.Build();
		FSMGraphBuilder G(Unique("StartUp"), Log);
		const auto A = G.State("A");
		const auto B = G.State("B");
		G.Reference("Ref", InnerClass);
		// Reads the fixture's flag each time it is evaluated. The server and the clients share one
		// process, so setting bGo opens the transition on all of them at once, and which peer
		// moves first depends on who may change state and tick.
		G.Transition(A, B, 0, [this](USMInstance*) { return bGo; });
		return G.Build();
	}
	// A dedicated server, the pawn's owner (client 0) and a second client that sees a simulated proxy.
	void Play(FComponentSettings Settings, bool bBeginPlayBeforeInitialState = false, bool bCallsOvertakeState = false)
	{
		FNetSettings NetSettings;
		NetSettings.Switches.bBeginPlayBeforeInitialState = bBeginPlayBeforeInitialState;
		NetSettings.Switches.bCallsOvertakeState = bCallsOvertakeState;
		// The new harness is constructed before the assignment destroys the old one. Tests that
		// call Play in a loop therefore reset Net at the end of each round, so that two networks
		// never stand on the engine together.
		Net = std::make_unique<FNetTestHarness>(Engine, 1, NetSettings);
		Server = &Net->StartServer();
		Owner = &Net->AddClient();
		Other = &Net->AddClient();
		ASSERT_TRUE(Net->PumpUntilIdle());
		// Cached, since Play may run several times in one test and the machine need not be built
		// again. A test can also compare an instance's class with it.
		FNextComponent::Class = Class ? Class : (Class = Machine());
		FNextComponent::Settings = std::move(Settings);
		Pawn = Server->World->SpawnActor<ASMTestPawn>();
		ASSERT_NE(Pawn, nullptr);
		// No frame runs between the spawn and the possession, so the pawn's owner is already known
		// when it first replicates.
		Net->GetServerPlayerOf(*Owner)->Possess(Pawn);
		ASSERT_TRUE(Net->PumpUntilIdle());
		ASMTestPawn* OwnerPawn = CopyOn(*Server, *Owner, Pawn);
		ASMTestPawn* OtherPawn = CopyOn(*Server, *Other, Pawn);
		// The ASSERT macros return from the function they stand in, which is why Play has to
		// return void.
		ASSERT_NE(OwnerPawn, nullptr);
		ASSERT_NE(OtherPawn, nullptr);
		OwnerCopy = OwnerPawn->StateMachine;
		OtherCopy = OtherPawn->StateMachine;
	}
	std::string ActiveState(const USMStateMachineComponent* C) const
	{
		const USMInstance* I = C->GetInstance();
		// An uninitialised instance is not asked for its state. No instance, an uninitialised one
		// and one without an active state all read as "none", so comparing with "A" also proves
		// the machine is running.
		const FSMState_Base* State = I && I->IsInitialized() ? I->FindSingleActiveState(false) : nullptr;
		return State ? *State->NodeName : "none";
	}

	std::unique_ptr<FNetTestHarness> Net;
	// These point into the network that Net owns, and like the pawn and component pointers below
	// they are stale once Net is reset or replaced.
	FNetTestHarness::FPeer* Server = nullptr;
	FNetTestHarness::FPeer* Owner = nullptr;
	FNetTestHarness::FPeer* Other = nullptr;
	ASMTestPawn* Pawn = nullptr;
	USMStateMachineComponent* OwnerCopy = nullptr;
	USMStateMachineComponent* OtherCopy = nullptr;
	UClass* Class = nullptr;
	// False holds the machine in A; see the transition in Machine.
	bool bGo = false;
};

TEST_F(FSMComponentStartUp, TheOwnerInitialisesTheReplicatedInstanceSendsItsStateAndStarts)
{
	// The two low bits pick the switches, so the four rounds cover each combination. Round 2, for
	// instance, has the initial state first and calls overtaking properties.
	for (int32 Switches = 0; Switches < 4; ++Switches)
	{
		const bool bBeginPlayFirst = Switches & 1;
		const bool bCallsFirst = Switches & 2;
		SCOPED_TRACE(
		    testing::Message() << (bBeginPlayFirst ? "begin play before the initial state" : "initial state first")
		                       << (bCallsFirst ? ", calls overtake properties" : ""));
		// The previous round left this true, and the machine would leave A before the checks for
		// it.
		bGo = false;
		Play([](USMStateMachineComponent& C) { C.bStartOnBeginPlay = true; }, bBeginPlayFirst, bCallsFirst);
		USMInstance* I = OwnerCopy->GetInstance();
		ASSERT_NE(I, nullptr);
		// With both peers in one process, equal pointers would mean that the client had been given
		// the server's object and not its own copy.
		EXPECT_NE(I, Pawn->StateMachine->GetInstance());
		EXPECT_EQ(I->GetOuter(), OwnerCopy->GetOwner());
		EXPECT_EQ(I->GetContext(), OwnerCopy->GetOwner());
		EXPECT_EQ(I->GetClass(), Class);
		EXPECT_EQ(I->GetComponentOwner(), OwnerCopy);
		EXPECT_TRUE(I->IsInitialized());
		EXPECT_TRUE(OwnerCopy->IsInitialized());
		ASSERT_EQ(I->GetReplicatedReferences().Num(), 1);
		ASSERT_NE(I->GetReplicatedReferences()[0].Reference, nullptr);
		EXPECT_EQ(I->GetReplicatedReferences()[0].Reference->GetOuter(), I)
		    << "the referenced instance is the server's copy";
		EXPECT_TRUE(OwnerCopy->HasNetworkFlag(USMStateMachineComponent::NF_ClientInSync));
		// Counted on the sending side. The harness is new in each round, so the log needs no
		// earlier count subtracted.
		EXPECT_EQ(CallsNamed(Owner->Driver, "SERVER_FullSync", false), 1) << "the owner sent its own state once";
		EXPECT_FALSE(Pawn->StateMachine->IsServerHoldingTransactions()) << "the owner's state made the server's valid";
		EXPECT_EQ(ActiveState(OwnerCopy), "A");
		EXPECT_EQ(ActiveState(Pawn->StateMachine), "A");

		// A simulated proxy has the instance but runs nothing.
		ASSERT_NE(OtherCopy->GetInstance(), nullptr);
		// The settings leave bIncludeSimulatedProxies at its default. The instance still
		// replicates to this client but is not started.
		EXPECT_FALSE(OtherCopy->GetInstance()->IsInitialized());
		EXPECT_FALSE(OtherCopy->IsInitialized());

		bGo = true;
		// Waits on the server because it is the far end: by default the owner changes state and
		// the server follows, so B on the server means that the owner is there already.
		ASSERT_TRUE(Net->PumpUntil([&] { return ActiveState(Pawn->StateMachine) == "B"; }, 30));
		EXPECT_EQ(ActiveState(OwnerCopy), "B");
		Net.reset();
	}
}

TEST_F(FSMComponentStartUp, TheInstanceReplicatingToNoneShutsTheClientDown)
{
	Play([](USMStateMachineComponent& C) { C.bStartOnBeginPlay = true; });
	ASSERT_TRUE(OwnerCopy->IsInitialized());
	// Only locally: no shutdown record goes out, the replicated instance alone tells the client.
	Pawn->StateMachine->ShutdownLocal();
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_EQ(OwnerCopy->GetInstance(), nullptr);
	EXPECT_FALSE(OwnerCopy->IsInitialized());
	// Shows that the cleared instance pointer did the work, since a Shutdown call arriving as well
	// would hide a client that ignores it.
	EXPECT_EQ(CallsNamed(Owner->Driver, "Shutdown", true), 0);
}

TEST_F(FSMComponentStartUp, WaitingForReferencedInstancesInitialisesOnceAndLaterReferenceChangesDoNothing)
{
	Play({});
	// The second client's proxy does not run the machine: it is the one that starts up here, as if the setting
	// that includes proxies had arrived with its instance before the referenced one.
	USMInstance* I = OtherCopy->GetInstance();
	ASSERT_NE(I, nullptr);
	ASSERT_EQ(I->GetReplicatedReferences().Num(), 1);
	// Kept so that the entry can be put back after it is cleared below.
	USMInstance* Referenced = I->GetReplicatedReferences()[0].Reference;
	// Written as replication writes it.
	TArray<FSMReferenceContainer>& Replicated =
	    *FSMGraphBuilder::FindByName<TArray<FSMReferenceContainer>>(I, "ReplicatedReferences");
	// Set only after Play, so that the proxy has its instance but has not started, and the calls
	// below decide when it does.
	OtherCopy->bIncludeSimulatedProxies = true;
	const std::string Event = std::string(*Unique("StartUp")) + ":OnStateMachineInitialized";
	// The server's and the owner's instances logged the same event during Play, so only entries
	// after this point are counted. Unique has to return the name that Machine built the class
	// under, or the count would stay at 0.
	const size_t Before = TraceWith(Event.c_str()).size();
	auto Initialised = [&] { return TraceWith(Event.c_str()).size() - Before; };
	Replicated[0].Reference = nullptr;
	// Replication would call this once the instance pointer arrives. It runs by hand here with the
	// entry still null, and the component has to wait instead of initialising with a reference
	// missing.
	OtherCopy->REP_OnInstanceLoaded();
	EXPECT_FALSE(OtherCopy->IsInitialized()) << "waits for the referenced instance";
	Replicated[0].Reference = Referenced;
	// The instance's own notification resumes the start that the component put off.
	I->REP_OnReplicatedReferencesLoaded();
	EXPECT_TRUE(OtherCopy->IsInitialized());
	EXPECT_EQ(Initialised(), 1u);

	// The empty list a server's shutdown with reuse sends, arriving after the client shut down.
	OtherCopy->bReuseInstanceAfterShutdown = true;
	OtherCopy->ShutdownLocal();
	// An empty list has no null entry, so a check for missing references alone would take it as
	// complete and start the machine again after its shutdown.
	Replicated.Empty();
	I->REP_OnReplicatedReferencesLoaded();
	EXPECT_FALSE(OtherCopy->IsInitialized());
	EXPECT_EQ(Initialised(), 1u);
}

TEST_F(FSMComponentStartUp, ANewConnectionGetsOneFullSynchronisationAndAReopenedChannelAnother)
{
	Play([](USMStateMachineComponent& C) { C.StateChangeAuthority = ESMNetworkConfigurationType::SM_Server; });
	USMStateMachineComponent* C = Pawn->StateMachine;
	// The first two connections have had their synchronisations by now, so the checks below are
	// relative to this count.
	const int32 Before = CallsNamed(Server->Driver, "FullSync", false);
	EXPECT_EQ(C->CurrentActorChannels.Num(), 2);

	auto& Late = Net->AddClient();
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_EQ(CallsNamed(Server->Driver, "FullSync", false), Before + 1);
	EXPECT_EQ(C->CurrentActorChannels.Num(), 3);
	// Repeated updates over a channel that is already open must not be taken for a new connection.
	for (int32 I = 0; I < 3; ++I)
	{
		Server->Driver->ForceNetUpdate(Pawn);
		Net->Frame();
	}
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_EQ(CallsNamed(Server->Driver, "FullSync", false), Before + 1) << "a channel seen before is not new";

	UNetPeerConnection* Connection = Net->ServerConnectionOf(Late);
	// 0 makes the pawn irrelevant to this connection, which closes its channel; -1 lifts the
	// override. The pump between the two is needed, or the channel would never close and there
	// would be nothing to reopen.
	Server->Driver->SetRelevancyOverride(Pawn, Connection, 0);
	ASSERT_TRUE(Net->PumpUntilIdle());
	Server->Driver->SetRelevancyOverride(Pawn, Connection, -1);
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_EQ(CallsNamed(Server->Driver, "FullSync", false), Before + 2);
	// The count would be 4 if the reopened channel were added while the closed one was still
	// listed.
	EXPECT_EQ(C->CurrentActorChannels.Num(), 3) << "the closed channel is forgotten";
}

TEST_F(FSMComponentStartUp, TheOwnersChannelOpeningWhileTheServerHoldsOwesItAFullSynchronisation)
{
	FNetSettings NetSettings;
	Net = std::make_unique<FNetTestHarness>(Engine, 1, NetSettings);
	Server = &Net->StartServer();
	Owner = &Net->AddClient();
	ASSERT_TRUE(Net->PumpUntilIdle());
	FNextComponent::Class = Machine();
	FNextComponent::Settings = [](USMStateMachineComponent& C)
	{ C.StateChangeAuthority = ESMNetworkConfigurationType::SM_Server; };
	Pawn = Server->World->SpawnActor<ASMTestPawn>();
	UNetPeerConnection* Connection = Net->ServerConnectionOf(*Owner);
	// Set before the first frame, so the owner's channel does not open with the spawn. Play could
	// not be used, because it pumps before it returns.
	Server->Driver->SetRelevancyOverride(Pawn, Connection, 0);
	Net->GetServerPlayerOf(*Owner)->Possess(Pawn);
	ASSERT_TRUE(Net->PumpUntilIdle());
	USMStateMachineComponent* C = Pawn->StateMachine;
	EXPECT_TRUE(C->IsServerHoldingForOwnerConnection());
	Server->Driver->SetRelevancyOverride(Pawn, Connection, -1);
	// Stops at the frame in which the owner's connection becomes known. Pumping until idle would
	// run on past the flush that clears the pending flag, and the flag could not be seen set.
	ASSERT_TRUE(
	    Net->PumpUntil([C] { return C->HasNetworkFlag(USMStateMachineComponent::NF_OwnerConnectionKnown); }, 10));
	EXPECT_FALSE(C->IsServerHoldingForOwnerConnection());
	EXPECT_TRUE(C->HasNetworkFlag(USMStateMachineComponent::NF_FullSyncPending));
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_FALSE(C->HasNetworkFlag(USMStateMachineComponent::NF_FullSyncPending)) << "the next flush paid it";
	// Holding back and then paying must add up to one synchronisation, not one for the opened
	// channel and another for the flush.
	EXPECT_EQ(CallsNamed(Server->Driver, "FullSync", false), 1);
}

TEST_F(FSMComponentStartUp, AControllerChangeReconfiguresAndForcesAFullRefresh)
{
	for (bool bRunUnownedLocally : {false, true})
	{
		SCOPED_TRACE(bRunUnownedLocally ? "unowned client calls run locally" : "unowned client calls are absorbed");
		FNetSettings NetSettings;
		// Neither setting may change the outcome; the switch decides what happens to a client's
		// call on an actor it does not own.
		NetSettings.Switches.bRunUnownedClientCallsLocally = bRunUnownedLocally;
		Net = std::make_unique<FNetTestHarness>(Engine, 1, NetSettings);
		Server = &Net->StartServer();
		Owner = &Net->AddClient();
		Other = &Net->AddClient();
		ASSERT_TRUE(Net->PumpUntilIdle());
		FNextComponent::Class = Class ? Class : (Class = Machine());
		FNextComponent::Settings = [](USMStateMachineComponent& C)
		{
			C.StateChangeAuthority = ESMNetworkConfigurationType::SM_Server;
			C.NetworkTickConfiguration = ESMNetworkConfigurationType::SM_Server;
			// The second client has to run the machine while it is still a proxy, so that the
			// change of controller meets an instance already under way.
			C.bIncludeSimulatedProxies = true;
			C.bStartOnBeginPlay = true;
		};
		Pawn = Server->World->SpawnActor<ASMTestPawn>();
		Net->GetServerPlayerOf(*Owner)->Possess(Pawn);
		ASSERT_TRUE(Net->PumpUntilIdle());
		USMStateMachineComponent* NewOwner = CopyOn(*Server, *Other, Pawn)->StateMachine;
		ASSERT_TRUE(NewOwner->IsInitialized());
		EXPECT_FALSE(NewOwner->IsAutonomousClient());
		// Not reset for the second round, where the machine may leave A as soon as it ticks. The
		// wait for B holds either way.
		bGo = true;
		ASSERT_TRUE(Net->PumpUntil([&] { return ActiveState(NewOwner) == "B"; }, 30));
		const int32 Before = Server->Driver->GetCallLog().Num();

		Net->GetServerPlayerOf(*Other)->Possess(Pawn);
		ASSERT_TRUE(Net->PumpUntilIdle());
		EXPECT_TRUE(NewOwner->IsAutonomousClient());
		// The old controller letting go and the new one taking over each refresh every client, the new owner too.
		int32 Refreshes = 0;
		// Read from the receiving client's log and matched on the parameter text as well, because
		// a FullSync without the forced refresh must not count.
		for (const FNetCallRecord& Call : Other->Driver->GetCallLog())
			if (Call.bReceived && std::string(*Call.Function).find("FullSync") != std::string::npos &&
			    std::string(*Call.Parms).find("bForceFullRefresh=True") != std::string::npos)
				++Refreshes;
		EXPECT_EQ(Refreshes, 2);
		EXPECT_GT(Server->Driver->GetCallLog().Num(), Before);
		EXPECT_EQ(ActiveState(NewOwner), "B");
		// Read digit by digit: it runs state and transition-entered logic but may not change
		// state, tick or apply at once. The table's "server changes state" owner differs in the
		// tick digit alone, as ticking is the server's here.
		EXPECT_EQ(Row(NewOwner), "000110000011") << "the new owner may not change a server's machine";
		Net.reset();
	}
}

TEST_F(FSMComponentStartUp, AProxyThatBecomesTheOwnerStartsUpAndTakesTheServersState)
{
	Play(
	    [](USMStateMachineComponent& C)
	    {
		    // Proxies are not included, so the second client has an instance that never started.
		    // It has to initialise and catch up on a state reached without it, both on becoming
		    // the owner.
		    C.StateChangeAuthority = ESMNetworkConfigurationType::SM_Server;
		    C.NetworkTickConfiguration = ESMNetworkConfigurationType::SM_Server;
		    C.bStartOnBeginPlay = true;
	    });
	bGo = true;
	ASSERT_TRUE(Net->PumpUntil([&] { return ActiveState(Pawn->StateMachine) == "B"; }, 30));
	ASSERT_TRUE(Net->PumpUntilIdle());
	ASSERT_FALSE(OtherCopy->IsInitialized()) << "a simulated proxy runs nothing";

	Net->GetServerPlayerOf(*Other)->Possess(Pawn);
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_TRUE(OtherCopy->IsAutonomousClient());
	EXPECT_TRUE(OtherCopy->IsInitialized());
	EXPECT_EQ(ActiveState(OtherCopy), "B");
	// Records that arrive before the machine is ready are set aside here, and one left behind
	// would never be applied.
	EXPECT_TRUE(OtherCopy->DeferredTransactions.IsEmpty()) << "nothing it was sent waits for ever";
}

TEST_F(FSMComponentStartUp, ANewOwnerThatHearsTheServersStopBeforeItsRoleAnswersItOnceItIsTheOwner)
{
	// The server's Stop goes to the new owner in the frame of the possession, ahead of the role it brings.
	Play(
	    [](USMStateMachineComponent& C)
	    {
		    // The Stop has to meet a machine already running on the second client, which the wait
		    // below confirms before the possession.
		    C.bAlwaysMulticast = true;
		    C.bStartOnBeginPlay = true;
	    },
	    false, true);
	ASSERT_TRUE(
	    Net->PumpUntil([&] { return OtherCopy->IsInitialized() && OtherCopy->GetInstance()->HasStarted(); }, 60));
	ASSERT_TRUE(Net->PumpUntilIdle());
	Net->GetServerPlayerOf(*Other)->Possess(Pawn);
	// Must follow the possession with no frame between. Together with calls overtaking properties,
	// this makes the Stop arrive while the client still takes itself for a proxy.
	Pawn->StateMachine->Stop();
	// Runs a fixed number of frames to leave time for the Stop to go out, the role to arrive and
	// the answer to come back, and then checks where everything settled.
	for (int32 I = 0; I < 120; ++I)
		Net->Frame();
	EXPECT_TRUE(OtherCopy->IsAutonomousClient());
	EXPECT_FALSE(OtherCopy->GetInstance()->HasStarted());
	EXPECT_FALSE(Pawn->StateMachine->GetInstance()->HasStarted()) << "the server follows its new owner's answer";
}

TEST_F(FSMComponentStartUp, AsynchronousModesBuildOnThePoolOnTheServerAndTheOwnerWhileTheNetworkRuns)
{
	Play(
	    [](USMStateMachineComponent& C)
	    {
		    C.BeginPlayInitializationMode = ESMThreadMode::Async;
		    C.ReplicatedInitializationMode = ESMThreadMode::Async;
		    C.bStartOnBeginPlay = true;
	    },
	    true);
	// With asynchronous initialisation Play may return before either machine is ready, so reaching
	// A is waited for and not asserted at once.
	ASSERT_TRUE(
	    Net->PumpUntil([&] { return ActiveState(OwnerCopy) == "A" && ActiveState(Pawn->StateMachine) == "A"; }, 30));
	EXPECT_FALSE(OwnerCopy->GetInstance()->IsInitializingAsync());
	EXPECT_EQ(CallsNamed(Owner->Driver, "SERVER_FullSync", false), 1);
	bGo = true;
	ASSERT_TRUE(Net->PumpUntil([&] { return ActiveState(Pawn->StateMachine) == "B"; }, 30));
	EXPECT_EQ(ActiveState(OwnerCopy), "B");
	EXPECT_FALSE(OtherCopy->IsInitialized());
}

TEST_F(FSMComponentStartUp, AnInstanceWhoseContextHasNotArrivedWaitsForIt)
{
	Play({});
	// The second client's proxy starts up here, as if its instance had come before the pawn it runs on.
	USMInstance* I = OtherCopy->GetInstance();
	ASSERT_NE(I, nullptr);
	UObject* Context = I->GetContext();
	ASSERT_NE(Context, nullptr);
	OtherCopy->bIncludeSimulatedProxies = true;
	// A reference to the pointer inside the instance, found by name, so that the assignments below
	// change the instance itself.
	UObject*& ReplicatedContext = *FSMGraphBuilder::FindByName<UObject*>(I, "R_StateMachineContext");
	ReplicatedContext = nullptr;
	OtherCopy->REP_OnInstanceLoaded();
	Net->Frames(2);
	EXPECT_FALSE(OtherCopy->IsInitialized()) << "nothing initialised without a context";
	EXPECT_FALSE(I->IsInitialized());
	ReplicatedContext = Context;
	// No notification is called after the context returns. The component has to notice it by
	// itself while frames run.
	Net->Frames(2);
	EXPECT_TRUE(OtherCopy->IsInitialized());
	EXPECT_TRUE(OtherCopy->HasNetworkFlag(USMStateMachineComponent::NF_AwaitingFirstFullSync))
	    << "a client that is not the owner waits for the server's state";
}

TEST_F(FSMComponentStartUp, TwoClientsConvergeWhenTheOwnersChannelOpensLast)
{
	Net = std::make_unique<FNetTestHarness>(Engine);
	Server = &Net->StartServer();
	// Added before the owner, so the client that is not the owner is also the first to connect.
	Other = &Net->AddClient();
	Owner = &Net->AddClient();
	ASSERT_TRUE(Net->PumpUntilIdle());
	FNextComponent::Class = Machine();
	FNextComponent::Settings = [](USMStateMachineComponent& C)
	{
		C.bStartOnBeginPlay = true;
		C.bIncludeSimulatedProxies = true;
	};
	Pawn = Server->World->SpawnActor<ASMTestPawn>();
	UNetPeerConnection* OwnerConnection = Net->ServerConnectionOf(*Owner);
	Server->Driver->SetRelevancyOverride(Pawn, OwnerConnection, 0);
	Net->GetServerPlayerOf(*Owner)->Possess(Pawn);
	// The owner has no channel during this pump while the other client already receives the pawn.
	// This is the order of arrival under test.
	ASSERT_TRUE(Net->PumpUntilIdle());
	Server->Driver->SetRelevancyOverride(Pawn, OwnerConnection, -1);
	ASSERT_TRUE(Net->PumpUntilIdle());
	// Looked up only now, since the owner had no copy to find while the override held.
	OwnerCopy = CopyOn(*Server, *Owner, Pawn)->StateMachine;
	OtherCopy = CopyOn(*Server, *Other, Pawn)->StateMachine;
	ASSERT_TRUE(OwnerCopy->IsInitialized());
	EXPECT_EQ(ActiveState(OwnerCopy), "A");
	EXPECT_EQ(ActiveState(Pawn->StateMachine), "A");
	EXPECT_EQ(ActiveState(OtherCopy), "A");
	bGo = true;
	// The second client is the last link, as the owner changes state, the server follows and
	// passes it on. B there means that the change has gone the whole way.
	ASSERT_TRUE(Net->PumpUntil([&] { return ActiveState(OtherCopy) == "B"; }, 30));
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_EQ(ActiveState(OwnerCopy), "B");
	EXPECT_EQ(ActiveState(Pawn->StateMachine), "B");
}

TEST_F(FSMComponentStartUp, TheInstancesTickSettingReachesTheComponentWhereItTicksTheInstance)
{
	Play([](USMStateMachineComponent& C) { C.bStartOnBeginPlay = true; });
	// The owner ticks the machine (the default tick configuration); the server does not.
	ASSERT_TRUE(OwnerCopy->CanTickInstance());
	USMStateMachineComponent* OnServer = Pawn->StateMachine;
	// The same split as in the role table's defaults, where the sixth digit is 0 for the server
	// and 1 for the owner.
	ASSERT_FALSE(OnServer->CanTickInstance());

	OwnerCopy->GetInstance()->SetCanEverTick(false);
	EXPECT_FALSE(OwnerCopy->bCanInstanceNetworkTick);
	EXPECT_FALSE(OwnerCopy->CanTickInstance());
	bGo = true;
	// The transition is open during these frames, so staying in A can come only from the missing
	// tick.
	Net->Frames(10);
	EXPECT_EQ(ActiveState(OwnerCopy), "A") << "no tick, so no transition";
	OwnerCopy->GetInstance()->SetCanEverTick(true);
	ASSERT_TRUE(Net->PumpUntil([&] { return ActiveState(Pawn->StateMachine) == "B"; }, 30));

	// Where the configuration does not let the component tick, the setting changes nothing.
	OnServer->GetInstance()->SetCanEverTick(true);
	EXPECT_FALSE(OnServer->bCanInstanceNetworkTick);

	// An instance that manages its own tick hears the component's setting, and tells it back once.
	OwnerCopy->bLetInstanceManageTick = true;
	// The reverse of the first half, where the instance's setting travelled to the component.
	OwnerCopy->SetCanInstanceNetworkTick(false);
	EXPECT_FALSE(OwnerCopy->GetInstance()->CanEverTick());
	EXPECT_FALSE(OwnerCopy->bCanInstanceNetworkTick);
}

TEST_F(FSMComponentStartUp, TheNetworkedInterfacesQueriesAreCallableByReflection)
{
	Play({});
	// The functions are found on the interface class but called on the components, so the call
	// must reach the component's implementation.
	const UClass* Interface = USMStateMachineNetworkedInterface::StaticClass();
	struct FQuery
	{
		const char* Name;
		bool bServer;
		bool bOwner;
		bool bOther;
	};
	// The owner answers false to both role questions: it is an autonomous client, with neither
	// authority nor a simulated role.
	const FQuery Queries[] = {
	    {"IsConfiguredForNetworking", true, true, true},
	    {"HasAuthority", true, false, false},
	    {"IsSimulatedProxy", false, false, true},
	};
	for (const FQuery& Query : Queries)
	{
		SCOPED_TRACE(Query.Name);
		UFunction* Function = Interface->FindFunctionByName(Query.Name);
		ASSERT_NE(Function, nullptr);
		EXPECT_TRUE(Function->HasAnyFunctionFlags(FUNC_BlueprintCallable));
		EXPECT_EQ(CallFunction<bool>(Pawn->StateMachine, Function), Query.bServer);
		EXPECT_EQ(CallFunction<bool>(OwnerCopy, Function), Query.bOwner);
		EXPECT_EQ(CallFunction<bool>(OtherCopy, Function), Query.bOther);
	}
}

// What a client sends names its own kind, and the server's queue reads each record as the struct of its kind: a
// Start, Stop or Shutdown that names another kind is still taken as what its call is, and relayed as such.
TEST_F(FSMComponentStartUp, AReceivedRecordIsTakenAsTheKindOfItsCallWhateverKindItNames)
{
	using T = ESMTransactionType;
	struct FCase
	{
		const char* Call;
		T Named;
		// Whether the machine should be running on all three peers after the call, whatever kind
		// the record named.
		bool bStarted;
	};
	const FCase Cases[] = {
	    {"SERVER_Stop", T::SM_Transition, false},
	    {"SERVER_Stop", T::SM_FullSync, false},
	    {"SERVER_Start", T::SM_State, true},
	    {"SERVER_Shutdown", T::SM_Initialize, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << Case.Call << " naming " << int(Case.Named));
		Play(
		    [](USMStateMachineComponent& C)
		    {
			    // Clients may send changes and the server passes them on, with proxies included so
			    // that the result can be read on the second client too.
			    C.StateChangeAuthority = ESMNetworkConfigurationType::SM_ClientAndServer;
			    C.NetworkTickConfiguration = ESMNetworkConfigurationType::SM_ClientAndServer;
			    C.bWaitForTransactionsFromServer = true;
			    C.bIncludeSimulatedProxies = true;
			    C.bStartOnBeginPlay = true;
		    });
		ASSERT_TRUE(
		    Net->PumpUntil([&] { return OtherCopy->IsInitialized() && OtherCopy->GetInstance()->HasStarted(); }, 120));
		ASSERT_TRUE(Net->PumpUntilIdle());
		// The machine is already running after Play, so a Start would prove nothing unless it was
		// stopped first.
		if (Case.bStarted)
		{
			OwnerCopy->SERVER_Stop(FSMTransaction_Base(T::SM_Stop));
			ASSERT_TRUE(Net->PumpUntilIdle());
			ASSERT_FALSE(Pawn->StateMachine->GetInstance()->HasStarted());
		}
		const int32 Before = Server->Driver->GetCallLog().Num();
		const FSMTransaction_Base Forged(Case.Named);
		// Called by name because the table holds the call as text. The record goes out from the
		// owner, whose calls the server accepts.
		CallFunctionByName(OwnerCopy, FName(Case.Call), Forged);
		ASSERT_TRUE(Net->PumpUntilIdle());
		// Keeps the underscore: "SERVER_Stop" becomes "_Stop", which the relayed call's name has
		// to end with whatever its prefix.
		const std::string Kind = std::string(Case.Call).substr(std::string("SERVER").size());
		const TArray<FNetCallRecord>& Log = Server->Driver->GetCallLog();
		int32 Relayed = 0;
		for (int32 I = Before; I < Log.Num(); ++I)
			if (!Log[I].bReceived)
			{
				const std::string Name(*Log[I].Function);
				EXPECT_TRUE(Name.ends_with(Kind)) << Name;
				Relayed += Name.ends_with(Kind);
			}
		// Without this the loop would pass even if the server had sent nothing at all.
		EXPECT_GT(Relayed, 0);
		// A shutdown may leave no instance, which counts as not started.
		for (USMStateMachineComponent* C : {Pawn->StateMachine, OwnerCopy, OtherCopy})
			EXPECT_EQ(C->GetInstance() && C->GetInstance()->HasStarted(), Case.bStarted);
		Net.reset();
	}
}
