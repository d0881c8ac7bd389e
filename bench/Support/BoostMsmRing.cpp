/*
 * Runs a ten-state ring nested in an outer Boost.MSM machine behind an opaque pointer. Create()
 * starts the outer machine, which enters the ring at FState<0>; Tick() then sends one event, and
 * the guards read the shared flags to decide whether the ring moves. A machine has to come from
 * Create() and go back to Destroy().
 */
#define BOOST_MPL_CFG_NO_PREPROCESSED_HEADERS
// The ring's table has 10 x 3 = 30 rows, above the library's default limit of 20. The limits work
// only if set before the first Boost header, with the preprocessed headers switched off.
#define BOOST_MPL_LIMIT_VECTOR_SIZE 40
#define BOOST_MPL_LIMIT_MAP_SIZE 40

#include "BoostMsmRing.h"

#include "BenchRingFlags.h"

#include <boost/mpl/vector.hpp>
#include <boost/msm/back/state_machine.hpp>
#include <boost/msm/front/functor_row.hpp>
#include <boost/msm/front/state_machine_def.hpp>

namespace BenchMsm
{
using BenchRing::GGo;
using BenchRing::GNever;

namespace msm = boost::msm;
namespace msmf = boost::msm::front;
namespace mpl = boost::mpl;

struct FTickEvent
{
};
template <int I>
struct FState : msmf::state<>
{
};
struct FGoGuard
{
	template <class E, class M, class S, class T>
	bool operator()(const E&, M&, S&, T&) const
	{
		return GGo;
	}
};
struct FNeverGuard
{
	template <class E, class M, class S, class T>
	bool operator()(const E&, M&, S&, T&) const
	{
		return GNever;
	}
};

// Rows of one source are tried from the last to the first, so the "next" row comes last in each group.
#define BENCH_MSM_ROWS(I)                                                                                              \
	msmf::Row<FState<I>, FTickEvent, FState<(I + 3) % 10>, msmf::none, FNeverGuard>,                                   \
	    msmf::Row<FState<I>, FTickEvent, FState<(I + 2) % 10>, msmf::none, FNeverGuard>,                               \
	    msmf::Row<FState<I>, FTickEvent, FState<(I + 1) % 10>, msmf::none, FGoGuard>

// Targets wrap modulo 10: the rows of state 8 lead to 9, 0 and 1. While GGo is true and GNever
// false, ten ticks come back to the starting state.
struct FRing_ : msmf::state_machine_def<FRing_>
{
	using initial_state = FState<0>;
	struct transition_table
	    : mpl::vector<BENCH_MSM_ROWS(0), BENCH_MSM_ROWS(1), BENCH_MSM_ROWS(2), BENCH_MSM_ROWS(3), BENCH_MSM_ROWS(4),
	                  BENCH_MSM_ROWS(5), BENCH_MSM_ROWS(6), BENCH_MSM_ROWS(7), BENCH_MSM_ROWS(8), BENCH_MSM_ROWS(9)>
	{
	};
	// Replaces the library's default handler, which asserts, with one that ignores the event.
	template <class FSM, class Event>
	void no_transition(const Event&, FSM&, int)
	{
	}
};
using FRing = msm::back::state_machine<FRing_>;

// Target of the outer row, entered only if GNever reads true.
struct FOuterIdle : msmf::state<>
{
};
// One nested level: the ring is a sub-machine; the outer level has one row that never passes.
struct FOuter_ : msmf::state_machine_def<FOuter_>
{
	using initial_state = FRing;
	struct transition_table : mpl::vector<msmf::Row<FRing, FTickEvent, FOuterIdle, msmf::none, FNeverGuard>>
	{
	};
	template <class FSM, class Event>
	void no_transition(const Event&, FSM&, int)
	{
	}
};
using FOuter = msm::back::state_machine<FOuter_>;

struct FMachine
{
	FOuter Sm;
};

FMachine* Create()
{
	// Construction alone enters no state; start() does, and must precede the first event. The
	// caller owns the result.
	FMachine* Machine = new FMachine;
	Machine->Sm.start();
	return Machine;
}

void Tick(FMachine* Machine)
{
	Machine->Sm.process_event(FTickEvent());
}

int CurrentState(const FMachine* Machine)
{
	// Asking for a reference avoids copying the ring. The array holds one id per region, and the
	// ring has a single region; the id is assigned by the library.
	return Machine->Sm.get_state<const FRing&>().current_state()[0];
}

void Destroy(FMachine* Machine)
{
	delete Machine;
}
} // namespace BenchMsm
