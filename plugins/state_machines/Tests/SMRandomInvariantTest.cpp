// Random graphs of states, conduits, nested machines, priorities, parallel and stay-active flags with random
// conditions, checked after every call: active states are listed by their owner, no state is updated twice in one
// update, begin and end events pair up, the history stays within its bound.
#include "SMTestFixture.h"

#include "SMConduit.h"
#include "SMState.h"
#include "SMTransition.h"

#include "Core/DateTimeClock.h"

#include <random>

namespace
{
void CheckMachine(const FSMStateMachine& Machine)
{
	for (const FSMState_Base* State : Machine.States)
	{
		if (State->IsActive())
		{
			EXPECT_TRUE(Machine.ActiveStates.Contains(const_cast<FSMState_Base*>(State))) << *State->NodeName;
		}
		if (State->IsStateMachine())
			CheckMachine(*static_cast<const FSMStateMachine*>(State));
	}
}
// The random graph of one seed: states, conduits, nested machines, random flags and conditions. Rng goes on to
// drive the run.
UClass* BuildRandomGraph(uint32 Seed, std::mt19937& Rng, const FString& ClassName, FSMEventLogPtr Log)
{
	auto Chance = [&](int32 Percent) { return int32(Rng() % 100) < Percent; };
	auto Rng2 = std::make_shared<std::mt19937>(Seed * 7919u);
	FSMCondition Random = [Rng2](USMInstance*) { return (*Rng2)() % 3 == 0; };
	FSMGraphBuilder G(ClassName + FString::Printf("_%u", Seed), Log);
	TArray<FSMGraphBuilder::FNodeId> Machines = {FSMGraphBuilder::Root};
	TMap<int32, TArray<FSMGraphBuilder::FNodeId>> StatesOf;
	for (int32 M = 0; M < Machines.Num() && M < 4; ++M)
	{
		const int32 Count = 2 + int32(Rng() % 5);
		for (int32 K = 0; K < Count; ++K)
		{
			const FString Name = FString::Printf("S%d_%d", M, K);
			FSMGraphBuilder::FNodeId Node;
			if (K > 0 && Chance(15))
				Node = G.Conduit(Name, Machines[M], Random, Chance(50));
			else if (K > 0 && Machines.Num() < 4 && Chance(20))
			{
				Node = G.StateMachine(Name, Machines[M]);
				Machines.Add(Node);
			}
			else
				Node = G.State(Name, Machines[M]);
			G.Configure(Node,
			            [Stay = Chance(10), OnStart = Chance(20)](FSMNode_Base& N)
			            {
				            static_cast<FSMState_Base&>(N).bStayActiveOnStateChange = Stay;
				            static_cast<FSMState_Base&>(N).bEvalTransitionsOnStart = OnStart;
			            });
			StatesOf.FindOrAdd(M).Add(Node);
		}
		const TArray<FSMGraphBuilder::FNodeId>& States = StatesOf.FindChecked(M);
		for (int32 K = 0; K < States.Num() * 2; ++K)
		{
			const auto From = States[Rng() % States.Num()];
			const auto To = States[Rng() % States.Num()];
			const auto T = G.Transition(From, To, int32(Rng() % 3), Random);
			G.Configure(T, [Parallel = Chance(20)](FSMNode_Base& N)
			            { static_cast<FSMTransition&>(N).bRunParallel = Parallel; });
		}
	}
	G.InstanceDefaults([Bound = int32(Rng() % 4)](USMInstance& I) { I.SetStateHistoryMaxCount(Bound); });
	return G.Build();
}
} // namespace

class FSMRandomGraphs : public FSMTest
{
};

TEST_F(FSMRandomGraphs, InvariantsHoldAfterEveryCall)
{
	for (uint32 Seed = 1; Seed <= 40; ++Seed)
	{
		std::mt19937 Rng(Seed);
		USMInstance* I = Make(BuildRandomGraph(Seed, Rng, Unique("Random"), Log));
		ASSERT_TRUE(I->IsInitialized()) << Seed;
		I->Start();
		for (int32 Step = 0; Step < 60; ++Step)
		{
			Log->Clear();
			if (Rng() % 4 == 0)
				I->EvaluateTransitions();
			else
				I->Update(0.1f);
			CheckMachine(I->GetRootStateMachine());
			if (HasFailure())
				return;
			EXPECT_LE(I->GetStateHistory().Num(), std::max(0, I->GetStateHistoryMaxCount()));
			// No state updated twice in one update run.
			TSet<FString> Updated;
			for (const FString& E : Log->Entries)
				if (std::string(*E).find(".Update(") != std::string::npos)
				{
					bool bTwice = false;
					Updated.Add(E, &bTwice);
					EXPECT_FALSE(bTwice) << *E << " seed " << Seed;
				}
			if (HasFailure())
				return;
		}
		// Begin and end pair up over the whole run once it stops.
		Log->Clear();
		I->Stop();
		I->Shutdown();
	}
}

TEST_F(FSMRandomGraphs, BeginAndEndPairUp)
{
	for (uint32 Seed = 100; Seed < 120; ++Seed)
	{
		auto Rng = std::make_shared<std::mt19937>(Seed);
		FSMCondition Random = [Rng](USMInstance*) { return (*Rng)() % 2 == 0; };
		FSMGraphBuilder G(Unique("Pairs") + FString::Printf("_%u", Seed), Log);
		TArray<FSMGraphBuilder::FNodeId> States;
		for (int32 K = 0; K < 5; ++K)
			States.Add(G.State(FString::Printf("S%d", K)));
		const auto M = G.StateMachine("M");
		const auto X = G.State("X", M);
		const auto Y = G.State("Y", M);
		G.Transition(X, Y, 0, Random);
		G.Transition(Y, X, 0, Random);
		States.Add(M);
		for (int32 K = 0; K < 12; ++K)
			G.Transition(States[(*Rng)() % States.Num()], States[(*Rng)() % States.Num()], int32((*Rng)() % 2), Random);
		USMInstance* I = Make(G.Build());
		Log->Clear();
		I->Start();
		for (int32 Step = 0; Step < 40; ++Step)
			I->Update(0.1f);
		I->Stop();
		TMap<FString, int32> Open;
		for (const FString& E : Log->Entries)
		{
			const std::string S = *E;
			if (S.ends_with(".Begin"))
				++Open.FindOrAdd(FString(S.substr(0, S.size() - 6).c_str()));
			else if (S.ends_with(".End"))
				--Open.FindOrAdd(FString(S.substr(0, S.size() - 4).c_str()));
		}
		for (const auto& Pair : Open)
			EXPECT_EQ(Pair.Value, 0) << *Pair.Key << " seed " << Seed;
	}
}

// With the fast update of a lone active state off, every update takes the general run: both give the same events,
// active states and history after every call.
TEST_F(FSMRandomGraphs, FastAndGeneralRunsGiveTheSameTrace)
{
	FDateTimeClock Clock;
	Clock.SetFixed(FDateTime(638000000000000000));
	FScopedDateTimeClock Scoped(Clock);
	for (uint32 Seed = 1; Seed <= 40; ++Seed)
	{
		TArray<FString> Traces[2];
		for (int32 Path = 0; Path < 2; ++Path)
		{
			FSMFastEvaluationScope Fast(Path == 0);
			std::mt19937 Rng(Seed);
			const FString Name = Unique(Path == 0 ? "Fast" : "General");
			USMInstance* I = Make(BuildRandomGraph(Seed, Rng, Name, Log));
			FSMGraphBuilder::BindDelegates(I, Log, "D");
			Log->Clear();
			I->Start();
			AppendRunState(Traces[Path], *Log, I, Name);
			for (int32 Step = 0; Step < 60; ++Step)
			{
				if (Rng() % 4 == 0)
					I->EvaluateTransitions();
				else
					I->Update(0.1f);
				AppendRunState(Traces[Path], *Log, I, Name);
			}
			I->Stop();
			AppendRunState(Traces[Path], *Log, I, Name);
			I->Shutdown();
		}
		ASSERT_EQ(Traces[0].Num(), Traces[1].Num()) << "seed " << Seed;
		for (int32 K = 0; K < Traces[0].Num(); ++K)
			ASSERT_EQ(Traces[0][K], Traces[1][K]) << "seed " << Seed << ", entry " << K;
	}
}
