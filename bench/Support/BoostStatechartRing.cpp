/*
 * Runs the ten-state ring as inner states of one Boost.Statechart outer state. Create() initiates
 * the machine, entering FOuter and then FState<0>; Tick() sends an event to the active state's
 * react(), which picks the move from the shared flags.
 */
#include "BoostStatechartRing.h"

#include "BenchRingFlags.h"

#include <boost/statechart/custom_reaction.hpp>
#include <boost/statechart/event.hpp>
#include <boost/statechart/simple_state.hpp>
#include <boost/statechart/state_machine.hpp>

namespace BenchStatechart
{
using BenchRing::GGo;
using BenchRing::GNever;

namespace sc = boost::statechart;

struct FTickEvent : sc::event<FTickEvent>
{
};
struct FOuter;
struct FScMachine : sc::state_machine<FScMachine, FOuter>
{
};
// Declared ahead because FOuter names FState<0> as its initial inner state.
template <int I>
struct FState;
// One nested level: the ring's states are inner states of the outer one.
struct FOuter : sc::simple_state<FOuter, FScMachine, FState<0>>
{
};
template <int I>
struct FState : sc::simple_state<FState<I>, FOuter>
{
	using reactions = sc::custom_reaction<FTickEvent>;
	// The first flag that reads true wins: with GGo set, state 9 goes to (9 + 1) % 10 = 0.
	// transit() destroys this state object, so its result is returned at once and no member is
	// touched afterwards.
	sc::result react(const FTickEvent&)
	{
		if (GGo)
			return this->template transit<FState<(I + 1) % 10>>();
		if (GNever)
			return this->template transit<FState<(I + 2) % 10>>();
		if (GNever)
			return this->template transit<FState<(I + 3) % 10>>();
		// Discarding ends the event here, without offering it to FOuter.
		return this->discard_event();
	}
};

struct FMachine
{
	FScMachine Sm;
};

FMachine* Create()
{
	FMachine* Machine = new FMachine;
	Machine->Sm.initiate();
	return Machine;
}

void Tick(FMachine* Machine)
{
	Machine->Sm.process_event(FTickEvent());
}

void Destroy(FMachine* Machine)
{
	delete Machine;
}
} // namespace BenchStatechart
