// Initialisation off the game thread: objects that are not thread safe wait for the game thread, and the
// game-thread half of Initialize is posted there.
#include "SMTestFixture.h"

#include "Async/TaskGraph.h"
#include "Core/GameThread.h"
#include "SMState.h"
#include "SMStateInstance.h"

#include <thread>

class FSMThreads : public FSMTest
{
};

// Runs one graph per way a node can be marked unsafe, initialises it on a worker, then checks the
// state before and after the posted game-thread work runs.
TEST_F(FSMThreads, NodesThatAreNotThreadSafeWaitForTheGameThread)
{
	// The test thread becomes the game thread, so Initialize on the worker counts as off-thread
	// and ProcessGameThreadTasks below can run here.
	SetGameThreadToCurrent();
	UClass* Safe = FSMGraphBuilder::MakeNodeClass(Unique("SafeNode"), USMStateInstance::StaticClass(), nullptr);
	UClass* Unsafe = FSMGraphBuilder::MakeNodeClass(Unique("UnsafeNode"), USMStateInstance::StaticClass(), nullptr);
	// The flag sits on the class default object, so plain instances of this class are unsafe. The
	// two template cases use the Safe class and set the flag on the template alone.
	static_cast<USMNodeInstance*>(Unsafe->GetDefaultObject())->bIsThreadSafe = false;
	auto NotThreadSafe = [](UObject* O) { static_cast<USMNodeInstance*>(O)->bIsThreadSafe = false; };
	enum EKind
	{
		AllSafe,
		UnsafeClassDefaults,
		UnsafeTemplate,
		UnsafeStackTemplate
	};
	struct FCase
	{
		const char* Name;
		EKind Kind;
		bool bDeferred;
	};
	const FCase Cases[] = {{"AllSafe", AllSafe, false},
	                       {"UnsafeClassDefaults", UnsafeClassDefaults, true},
	                       {"UnsafeTemplate", UnsafeTemplate, true},
	                       {"UnsafeStackTemplate", UnsafeStackTemplate, true}};
	for (const FCase& Case : Cases)
	{
		FSMGraphBuilder G(Unique(Case.Name));
		const auto A = G.State("A");
		G.NodeClass(A, Case.Kind == UnsafeClassDefaults ? Unsafe : Safe);
		if (Case.Kind == UnsafeTemplate)
		{
			G.Template("Main", Safe, NotThreadSafe);
			G.Configure(A, [](FSMNode_Base& N) { N.TemplateName = "Main"; });
		}
		if (Case.Kind == UnsafeStackTemplate)
		{
			G.Template("Stack", Safe, NotThreadSafe);
			G.Configure(A, [](FSMNode_Base& N) { N.StackTemplateNames = {"Stack"}; });
		}
		// Passing false skips the fixture's own Initialize, so the worker makes the first call.
		USMInstance* I = Make(G.Build(), false);
		std::thread Worker([&] { I->Initialize(Context); });
		// Joining first means the worker's half is complete before the checks read the instance.
		Worker.join();
		FSMState* State = G.Find<FSMState>(I, A);
		EXPECT_FALSE(I->IsInitialized()) << Case.Name << ": the game-thread half waits for the game thread";
		// Both sides are booleans: AllSafe must already have its node instance here, and the other
		// three must still have null.
		EXPECT_EQ(State->NodeInstance == nullptr, Case.bDeferred) << Case.Name;
		EXPECT_EQ(I->GetDeferredNodes().Contains(State), Case.bDeferred) << Case.Name;
		FTaskGraph::ProcessGameThreadTasks();
		EXPECT_TRUE(I->IsInitialized()) << Case.Name;
		EXPECT_NE(State->NodeInstance, nullptr) << Case.Name;
		EXPECT_EQ(State->StackNodeInstances.Num(), Case.Kind == UnsafeStackTemplate ? 1 : 0) << Case.Name;
		EXPECT_TRUE(I->GetDeferredNodes().IsEmpty());
	}
}
