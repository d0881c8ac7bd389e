// Each peer's date-time clock is current while that peer's code runs, and the test's own clock between frames.
#include "NetTestFixture.h"

#include "Tickable.h"

namespace
{
class FClockReader : public FTickableGameObject
{
public:
	explicit FClockReader(UWorld* InWorld) : World(InWorld) {}
	void Tick(float) override { Seen.push_back(FDateTime::UtcNow()); }
	TStatId GetStatId() const override { RETURN_QUICK_DECLARE_CYCLE_STAT(FClockReader, Tests); }
	UWorld* GetTickableGameObjectWorld() const override { return World; }
	UWorld* World;
	std::vector<FDateTime> Seen;
};
} // namespace

TEST_F(FNetTest, EachPeersClockIsCurrentInItsWorldTickAndItsTickablesAndTheTestsBetweenFrames)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	Server.Clock.SetFixed(FDateTime(2030, 1, 1));
	Client.Clock.SetFixed(FDateTime(2040, 1, 1));
	FDateTimeClock Mine;
	Mine.SetFixed(FDateTime(2050, 1, 1));
	FScopedDateTimeClock Scope(Mine);
	std::map<std::string, std::vector<FDateTime>> InWorldTick;
	for (auto* Peer : {&Server, &Client})
		Peer->World->FrameHooks.TickTimers.Add([&, Peer](UWorld&, float)
		                                       { InWorldTick[Peer->Name.Str()].push_back(FDateTime::UtcNow()); });
	FClockReader ServerTickable(Server.World), ClientTickable(Client.World), Unowned(nullptr);
	Net.Frames(3);
	EXPECT_EQ(InWorldTick["server"], std::vector<FDateTime>(3, FDateTime(2030, 1, 1)));
	EXPECT_EQ(InWorldTick["client1"], std::vector<FDateTime>(3, FDateTime(2040, 1, 1)));
	EXPECT_EQ(ServerTickable.Seen, std::vector<FDateTime>(3, FDateTime(2030, 1, 1)));
	EXPECT_EQ(ClientTickable.Seen, std::vector<FDateTime>(3, FDateTime(2040, 1, 1)));
	// A tickable of no peer's world sees whichever clock ticked last; between frames the test's is current.
	EXPECT_EQ(Unowned.Seen.size(), 3u);
	EXPECT_EQ(FDateTime::UtcNow(), FDateTime(2050, 1, 1));
}
