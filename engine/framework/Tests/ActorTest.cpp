// Actors and components: spawning by name, destroy order, the component lifecycle, relations, attachment,
// sockets, world lookup from context objects and several worlds with their own clocks.
#include "WorldTestTypes.h"

#include "Core/Log.h"
#include "EngineUtils.h"
#include "UObject/ObjectErrors.h"
#include "Engine/Level.h"

// Door claims the name first, each name mode then asks for the same name while it is held, and a
// last spawn asks again once Door is destroyed.
TEST_F(FWorldTest, SpawnWithRequestedOrRequiredNames)
{
	UWorld* World = Engine.CreateWorld();
	FActorSpawnParameters Params;
	Params.Name = "Door";
	// Keeps collision out of the outcome, so a null in the cases below speaks for the name mode
	// alone.
	Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
	AActor* Door = World->SpawnActor(ATraceActor::StaticClass(), FTransform(FVector(1, 2, 3)), Params);
	ASSERT_TRUE(Door);
	EXPECT_EQ(Door->GetName(), "Door");
	EXPECT_FALSE(Door->IsNetStartupActor());
	EXPECT_EQ(Door->GetLevel(), World->PersistentLevel);
	EXPECT_EQ(Door->GetActorLocation(), FVector(1, 2, 3));
	// The null class leaves outer and name to decide the match; an actor's outer is its level, not
	// the world.
	EXPECT_EQ(StaticFindObjectFast(nullptr, World->PersistentLevel, "Door"), Door);

	struct FCase
	{
		ESpawnActorNameMode Mode;
		bool bSpawns;
	};
	// Requested may settle for another name; the three Required modes give null, and here even the
	// fatal one has to return to the caller.
	const FCase Cases[] = {{ESpawnActorNameMode::Requested, true}, {ESpawnActorNameMode::Required_ReturnNull, false},
		{ESpawnActorNameMode::Required_ErrorAndReturnNull, false}, {ESpawnActorNameMode::Required_Fatal, false}};
	for (const FCase& Case : Cases)
	{
		FLogCapture Log;
		// Params still carries the name Door from above, so the mode is the one thing that differs
		// between cases.
		Params.NameMode = Case.Mode;
		AActor* Second = World->SpawnActor(ATraceActor::StaticClass(), FTransform(), Params);
		EXPECT_EQ(Second != nullptr, Case.bSpawns) << int32(Case.Mode);
		if (Second)
		{
			EXPECT_NE(Second->GetName(), "Door");
			EXPECT_TRUE(Second->GetName().StartsWith("Door"));
		}
	}

	// A destroyed actor frees its name at once.
	Door->Destroy();
	// A Required mode is needed for this check: Requested would also spawn while the name was
	// taken, only under a different one.
	Params.NameMode = ESpawnActorNameMode::Required_ErrorAndReturnNull;
	AActor* Again = World->SpawnActor(AActor::StaticClass(), FTransform(), Params);
	ASSERT_TRUE(Again);
	EXPECT_EQ(Again->GetName(), "Door");

	FLogCapture Log;
	EXPECT_FALSE(World->SpawnActor(nullptr));
	EXPECT_FALSE(World->SpawnActor(AAbstractActor::StaticClass()));
	EXPECT_FALSE(World->SpawnActor(UTraceComponent::StaticClass()));
	FActorSpawnParameters WrongTemplate;
	// Again was spawned as a plain AActor, so it cannot be the template of an ATraceActor.
	WrongTemplate.Template = Again;
	EXPECT_FALSE(World->SpawnActor(ATraceActor::StaticClass(), nullptr, WrongTemplate));
}

TEST_F(FWorldTest, DestroyRaisesHandlersFirstThenEndsPlayAndDestroysComponents)
{
	UWorld* World = Engine.CreateWorld();
	FActorSpawnParameters Params;
	Params.Name = "Crate";
	ATraceActor* Crate = Cast<ATraceActor>(World->SpawnActor(ATraceActor::StaticClass(), nullptr, Params));
	UTraceComponent* First = Crate->First;
	// Writing into the shared trace places the handler in the same sequence as the actor's own
	// steps, and records that the actor is still valid and in play at that moment.
	const FDelegateHandle Handle = World->AddOnActorDestroyedHandler(UWorld::FOnActorDestroyed::FDelegate::CreateLambda([](AActor* Actor) {
		FTrace::Add(FString("Handler valid=") + (IsValid(Actor) && Actor->HasActorBegunPlay() ? "1" : "0"));
	}));
	FTrace::Reset();
	EXPECT_TRUE(Crate->Destroy());
	// Each phase covers both components before the next phase starts: end play, uninitialise,
	// destroyed. The actor's own line comes ahead of its components' in the phases it shares with
	// them.
	const TArray<FString> Expected = {"Handler valid=1", "Crate.EndPlay", "Crate.First.EndPlay(0)", "Crate.First.EndPlay done",
		"Crate.Second.EndPlay(0)", "Crate.Second.EndPlay done", "Crate.First.Uninitialize", "Crate.Second.Uninitialize",
		"Crate.Destroyed", "Crate.First.Destroyed", "Crate.Second.Destroyed"};
	EXPECT_EQ(FTrace::Lines(), Expected);
	// Crate and First can still be read here because destruction only marks them; their memory
	// stays until garbage is collected.
	EXPECT_TRUE(Crate->IsActorBeingDestroyed());
	EXPECT_FALSE(IsValid(Crate));
	EXPECT_FALSE(IsValid(First));
	EXPECT_TRUE(First->IsBeingDestroyed());
	// The level clears the actor's slot instead of closing the gap, so code walking Actors has to
	// expect null entries.
	EXPECT_TRUE(World->PersistentLevel->Actors.Contains(nullptr));
	FTrace::Reset();
	// Destroying twice answers true again but repeats no handler or lifecycle step.
	EXPECT_TRUE(Crate->Destroy());
	EXPECT_TRUE(FTrace::Lines().IsEmpty());

	World->RemoveOnActorDestroyedHandler(Handle);
	World->SpawnActor(AActor::StaticClass())->Destroy();
	EXPECT_TRUE(FTrace::Lines().IsEmpty());
}

TEST_F(FWorldTest, ComponentLifecycleRunsRegisterInitializeBeginPlayWhateverWhenTheyJoin)
{
	// Spawned before play: initialised and begun with the world.
	UWorld* World = Engine.CreateWorld("Late", EWorldType::Game, false);
	FActorSpawnParameters Params;
	Params.Name = "A";
	ATraceActor* Actor = Cast<ATraceActor>(World->SpawnActor(ATraceActor::StaticClass(), nullptr, Params));
	EXPECT_EQ(FTrace::Lines(), (TArray<FString>{"A.First.Register", "A.Second.Register"}));
	World->InitializeActorsForPlay();
	World->BeginPlay();
	// The trace was not reset, so the two Register lines from the spawn come first. Both
	// components initialise before the actor begins play.
	EXPECT_EQ(FTrace::Lines(), (TArray<FString>{"A.First.Register", "A.Second.Register", "A.First.Initialize",
		"A.Second.Initialize", "A.BeginPlay", "A.First.BeginPlay", "A.Second.BeginPlay"}));
	EXPECT_TRUE(Actor->First->IsActive());
	EXPECT_TRUE(Actor->First->IsRegistered());
	EXPECT_EQ(Actor->First->GetOwner(), Actor);
	EXPECT_EQ(Actor->First->GetWorld(), World);
	EXPECT_EQ(Actor->First->GetOwnerRole(), ROLE_Authority);

	// Added at run time to a playing actor: the same order at once, then it ticks in its group.
	FTrace::Reset();
	UTraceComponent* Extra = NewObject<UTraceComponent>(Actor, "Extra");
	// The creation method and the array entry below are set by hand; the later checks on
	// construction-script origin and on removal from the array rely on them.
	Extra->CreationMethod = EComponentCreationMethod::UserConstructionScript;
	Actor->BlueprintCreatedComponents.Add(Extra);
	// The actor is already playing, so registering catches up at once with initialise and begin
	// play.
	Extra->RegisterComponent();
	EXPECT_EQ(FTrace::Lines(), (TArray<FString>{"A.Extra.Register", "A.Extra.Initialize", "A.Extra.BeginPlay"}));
	EXPECT_TRUE(Extra->IsCreatedByConstructionScript());
	{
		FExpectRefusedCreation Expect; // the name is taken
		EXPECT_FALSE(NewObject<UTraceComponent>(Actor, "Extra"));
		EXPECT_EQ(Expect.GetCount(), 1);
	}
	TArray<UActorComponent*> Components;
	Actor->GetComponents(Components);
	// Root is listed although it writes no trace lines, which is why the expected traces leave it
	// out.
	EXPECT_EQ(Components, (TArray<UActorComponent*>{Actor->Root, Actor->First, Actor->Second, Extra}));

	FTrace::Reset();
	Engine.Frame();
	EXPECT_EQ(FTrace::Lines(), (TArray<FString>{"A.Tick", "A.First.Tick", "A.Second.Tick", "A.Extra.Tick"}));
	FTrace::Reset();
	Extra->DestroyComponent();
	EXPECT_EQ(FTrace::Lines(), (TArray<FString>{"A.Extra.EndPlay(0)", "A.Extra.EndPlay done", "A.Extra.Uninitialize", "A.Extra.Destroyed"}));
	EXPECT_FALSE(Actor->BlueprintCreatedComponents.Contains(Extra));
	FTrace::Reset();
	Engine.Frame();
	EXPECT_FALSE(FTrace::Lines().Contains("A.Extra.Tick"));

	// World clean-up ends play without raising actor-destroyed.
	int32 Destroyed = 0;
	World->AddOnActorDestroyedHandler(UWorld::FOnActorDestroyed::FDelegate::CreateLambda([&](AActor*) { ++Destroyed; }));
	FTrace::Reset();
	World->CleanupWorld();
	EXPECT_TRUE(FTrace::Lines().Contains("A.EndPlay"));
	EXPECT_EQ(Destroyed, 0);
	EXPECT_TRUE(World->IsTearingDown());
}

TEST_F(FWorldTest, RelationsAttachmentSocketsAndTags)
{
	UWorld* World = Engine.CreateWorld();
	AParentActor* Parent = Cast<AParentActor>(World->SpawnActor(AParentActor::StaticClass(), FTransform(FVector(10, 0, 0))));
	ASSERT_TRUE(Parent);
	// The child actor already exists once its parent has spawned; nothing here creates it
	// explicitly.
	AActor* Child = Parent->Child->GetChildActor();
	ASSERT_TRUE(Child);
	EXPECT_EQ(Child->GetParentActor(), Parent);
	EXPECT_EQ(Child->GetAttachParentActor(), Parent);
	EXPECT_EQ(Child->GetOwner(), Parent);
	EXPECT_EQ(Child->GetActorLocation(), FVector(10, 0, 0));
	Parent->SetActorLocation(FVector(20, 0, 0));
	EXPECT_EQ(Child->GetActorLocation(), FVector(20, 0, 0));

	Parent->Mesh->SetSocket("Hand", FTransform(FVector(0, 5, 0)));
	Parent->SetActorRotation(FRotator(0, 90, 0));
	// The 90 degree yaw turns the socket offset (0, 5, 0) into (-5, 0, 0), and with the parent at
	// X 20 the hand lands at X 15. The tolerance absorbs rounding in the rotation.
	const FVector Hand = Parent->Mesh->GetSocketLocation("Hand");
	EXPECT_NEAR(Hand.X, 15, 1e-6);
	EXPECT_NEAR(Hand.Y, 0, 1e-6);
	// An unknown socket name falls back to the component's own location.
	EXPECT_EQ(Parent->Mesh->GetSocketLocation("Missing"), Parent->GetActorLocation());

	Parent->Tags = {"A", "B", "A"};
	EXPECT_TRUE(Parent->ActorHasTag("A"));
	EXPECT_FALSE(Parent->ActorHasTag(NAME_None));
	// Remove takes out every equal entry, so both A tags go and only B is left.
	Parent->Tags.Remove(FName("A"));
	EXPECT_EQ(Parent->Tags, (TArray<FName>{"B"}));

	// A weak pointer can be asked about the child after the parent's destruction has taken it
	// along, without waiting for a collection.
	FWeakObjectPtr WeakChild(Child);
	Parent->Destroy();
	EXPECT_FALSE(WeakChild.IsValid());
}

TEST_F(FWorldTest, WorldFromContextObject)
{
	UWorld* World = Engine.CreateWorld();
	ATraceActor* Actor = Cast<ATraceActor>(World->SpawnActor(ATraceActor::StaticClass()));
	UEngine* E = Engine.GetEngine();
	struct FCase
	{
		const UObject* Context;
		UWorld* Expected;
	};
	// The last three contexts belong to no world: null, the transient package and a class default
	// object.
	const FCase Cases[] = {{Actor, World}, {Actor->First, World}, {World, World}, {World->PersistentLevel, World},
		{nullptr, nullptr}, {GetTransientPackage(), nullptr}, {GetDefault<ATraceActor>(), nullptr}};
	for (const FCase& Case : Cases)
	{
		FLogCapture Log;
		EXPECT_EQ(E->GetWorldFromContextObject(Case.Context, EGetWorldErrorMode::LogAndReturnNull), Case.Expected);
		// The message has to appear exactly when no world is found, so a successful lookup stays
		// silent.
		EXPECT_EQ(Log.Contains("GetWorldFromContextObject"), Case.Expected == nullptr);
	}
	FLogCapture Quiet;
	EXPECT_FALSE(E->GetWorldFromContextObject(nullptr, EGetWorldErrorMode::ReturnNull));
	EXPECT_FALSE(Quiet.Contains("GetWorldFromContextObject"));
}

TEST_F(FWorldTest, SeveralWorldsKeepTheirOwnClocksAndActors)
{
	UWorld* Server = Engine.CreateWorld("Server");
	Server->SetNetMode(NM_DedicatedServer);
	UWorld* Client = Engine.CreateWorld("Client");
	Client->SetNetMode(NM_Client);
	EXPECT_FALSE(Engine.CreateWorld("Client"));
	AActor* OnServer = Server->SpawnActor(AActor::StaticClass());
	// An offset and paused clock must stay at exactly 100 while the server's advances, which would
	// expose any shared time.
	Client->SetTimeSeconds(100);
	Client->SetPaused(true);
	Engine.Frames(3);
	EXPECT_DOUBLE_EQ(Server->GetTimeSeconds(), 3 * double(Engine.FixedDeltaSeconds));
	EXPECT_DOUBLE_EQ(Client->GetTimeSeconds(), 100);
	// The counter goes up once per engine frame, not once per world: 3 here, not 6.
	EXPECT_EQ(GFrameCounter, 3u);
	EXPECT_TRUE(Server->IsDedicatedServer());
	EXPECT_TRUE(Client->IsNetworkClient());
	EXPECT_TRUE(UE::Object::IsRunningDedicatedServerFor(OnServer));
	EXPECT_EQ(OnServer->GetWorld(), Server);
	int32 ClientActors = 0;
	// The iterator is bound to one world, so the actor spawned on the server must not be counted.
	for (TActorIterator<AActor> It(Client); It; ++It)
		++ClientActors;
	EXPECT_EQ(ClientActors, 0);
	EXPECT_EQ(Server->GetPackageName(), "/Game/Maps/Server");
	EXPECT_EQ(Server->GetMapName(), "Server");

	// A destroyed world leaves the frame and is collected; a new one may take its name.
	FWeakObjectPtr WeakClient(Client);
	Engine.DestroyWorld(Client);
	Engine.Frame();
	Engine.CollectGarbage();
	// This getter would still return an object that is merely marked as garbage, so null shows the
	// world was really collected.
	EXPECT_FALSE(WeakClient.GetEvenIfUnreachable());
	EXPECT_TRUE(IsValid(Server));
	// The same name was refused earlier while the first Client world was alive.
	EXPECT_TRUE(Engine.CreateWorld("Client"));
}
