// Each guess about engine behaviour has a switch; one small scenario per switch runs both ways, the default first.
#include "NetTestFixture.h"

#include "GameFramework/PlayerController.h"

using ::testing::ElementsAre;

namespace
{
struct FSwitchCase
{
	const char* Name;
	// A pointer to member lets one loop read and set whichever switch the row names.
	bool FNetSwitches::*Switch;
	// Runs the scenario and answers what client1 saw.
	std::function<std::vector<std::string>(FNetTestHarness&, FNetTest&)> Run;
	std::vector<std::string> Default;
	std::vector<std::string> Switched;
};
} // namespace

class FNetSwitchTest : public FNetTest
{
public:
	// These public wrappers open the fixture's protected helpers to the scenarios, which get a
	// plain FNetTest& and cast it down. The cast holds because the running test derives from this
	// class.
	ANetTestActor* Spawn(UWorld* World, AActor* Owner = nullptr) { return SpawnThing(World, "Thing", Owner); }
	std::vector<std::string> Client1() { return TraceOf("client1"); }
	std::vector<std::string> Server() { return TraceOf("server"); }
};

TEST_F(FNetSwitchTest, EachSwitchRunsBothWaysAndItsDefaultIsPinned)
{
	const FSwitchCase Cases[] = {
	    {"initial state before begin play",
	     &FNetSwitches::bBeginPlayBeforeInitialState,
	     [](FNetTestHarness& Net, FNetTest& T)
	     {
		     ANetTestActor* Thing = static_cast<FNetSwitchTest&>(T).Spawn(Net.GetServer().World);
		     // Set before the first frame, so the value belongs to the actor's initial state. The
		     // order of the two trace lines then shows which came first.
		     Thing->Health = 5;
		     Net.PumpUntilIdle();
		     return static_cast<FNetSwitchTest&>(T).Client1();
	     },
	     {"OnRep_Health=5", "BeginPlay Health=5"},
	     {"BeginPlay Health=0", "OnRep_Health=5"}},
	    {"unowned client calls absorbed",
	     &FNetSwitches::bRunUnownedClientCallsLocally,
	     [](FNetTestHarness& Net, FNetTest& T)
	     {
		     ANetTestActor* Thing = static_cast<FNetSwitchTest&>(T).Spawn(Net.GetServer().World);
		     Net.PumpUntilIdle();
		     // Drops the lines of the spawn, leaving those of the call alone to compare.
		     FNetTestTrace::Clear();
		     // The actor has no owner, so there is no client to send this to; the server's own
		     // trace shows whether the body ran there instead.
		     CallFunctionByName(Thing, "ClientPing", 1);
		     Net.PumpUntilIdle();
		     return static_cast<FNetSwitchTest&>(T).Server();
	     },
	     {},
	     {"ClientPing(1)"}},
	    {"a call opens the channel",
	     &FNetSwitches::bDropCallsBeforeChannelOpens,
	     [](FNetTestHarness& Net, FNetTest& T)
	     {
		     ANetTestActor* Thing = static_cast<FNetSwitchTest&>(T).Spawn(Net.GetServer().World);
		     // No frame has run since the spawn, so the client has no channel for this actor yet.
		     CallFunctionByName(Thing, "MultiPing", 1);
		     Net.PumpUntilIdle();
		     return static_cast<FNetSwitchTest&>(T).Client1();
	     },
	     {"BeginPlay Health=0", "MultiPing(1)"},
	     {"BeginPlay Health=0"}},
	    {"state before the frame's calls",
	     &FNetSwitches::bCallsOvertakeState,
	     [](FNetTestHarness& Net, FNetTest& T)
	     {
		     ANetTestActor* Thing = static_cast<FNetSwitchTest&>(T).Spawn(Net.GetServer().World);
		     Net.PumpUntilIdle();
		     FNetTestTrace::Clear();
		     // The change and the call fall in the same frame, so the client's trace tells which
		     // was applied first.
		     Thing->Health = 5;
		     CallFunctionByName(Thing, "MultiPing", 1);
		     Net.PumpUntilIdle();
		     return static_cast<FNetSwitchTest&>(T).Client1();
	     },
	     {"OnRep_Health=5", "MultiPing(1)"},
	     {"MultiPing(1)", "OnRep_Health=5"}},
	};
	// Four rows run both ways make eight runs. Each gets a new harness and an empty trace, while
	// the engine is shared.
	for (const FSwitchCase& Case : Cases)
		for (const bool bSwitched : {false, true})
		{
			SCOPED_TRACE(std::string(Case.Name) + (bSwitched ? ", switched" : ", default"));
			// Reads a freshly built FNetSwitches, so a changed default fails here even if the
			// scenario's result stays the same.
			EXPECT_FALSE(FNetSwitches().*Case.Switch) << "the default is off";
			FNetTestTrace::Clear();
			FNetSettings Settings;
			Settings.Switches.*Case.Switch = bSwitched;
			FNetTestHarness Net(Engine, 1, Settings);
			Net.StartServer();
			Net.AddClient();
			// Connecting is finished before the scenario starts, so its first frame begins from a
			// settled link.
			ASSERT_TRUE(Net.PumpUntilIdle());
			EXPECT_EQ(Case.Run(Net, *this), bSwitched ? Case.Switched : Case.Default);
		}
}
