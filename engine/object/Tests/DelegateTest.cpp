/*
 * Exercises dynamic delegates end to end: binding reflected functions by name, checking them
 * against a signature, calling them, and unbinding. Listeners append a "Name:what" entry to one
 * shared log as their functions run, and a test compares the entries it takes from that log with
 * the calls it expects, in order. The fixture builds a rooted owner that holds the delegates as
 * reflected members, and creates listeners on request. Some listeners change the setup on purpose:
 * a script-built class adds functions, a scribbling class overwrites its arguments, and a
 * per-listener reaction alters the delegate in the middle of a broadcast.
 */
#include "DelegateTestTypes.h"

#include "Core/Log.h"
#include "UObject/ScriptClassBuilder.h"

// The log is a function-local static, so it exists from the first call and outlives any one test.
// Listeners write to it through Record, and TakeLog empties it.
std::vector<std::string>& DelegateCallLog()
{
	static std::vector<std::string> Log;
	return Log;
}

// The strings registered here are the names that bindings look up, so renaming one breaks the
// tests that bind by that text. NativeHit is not registered.
void UDelegateListener::RegisterReflection(TClassBuilder<UDelegateListener>& B)
{
	B.Function("OnSignal", &UDelegateListener::OnSignal, FUNC_None, {"Sender", "Value"});
	B.Function("OnPayload", &UDelegateListener::OnPayload, FUNC_None, {"Payload", "Values"});
	B.Function("OnFloat", &UDelegateListener::OnFloat, FUNC_None, {"Value"});
	B.Function("OnFill", &UDelegateListener::OnFill, FUNC_None, {"Out"});
	B.Function("OnInt", &UDelegateListener::OnInt, FUNC_None, {"Value"});
	B.Function("OnRestarted", &UDelegateListener::OnRestarted, FUNC_None, {"Pawn"});
}

void UDelegateListener::OnSignal(UObject* Sender, int32 Value)
{
	// A null sender leaves the suffix out: value 1 from nobody gives "Signal 1", and value 7 from
	// Owner gives "Signal 7 from Owner".
	Record("Signal " + std::to_string(Value) + (Sender ? " from " + Sender->GetName().Str() : ""));
	// A reaction may broadcast again, and entries from that nested broadcast then follow this one
	// in the log.
	if (Reaction)
		Reaction(this);
}

void UDelegateListener::OnPayload(FTestInner Payload, TArray<int32> Values)
{
	Record("Payload");
	LastPayload = Payload;
	LastValues = Values;
}

void UDelegateListener::OnFloat(float Value)
{
	// One decimal is kept as a whole number, so the expected text does not depend on float
	// formatting: 2.5 gives "Float 25" and 0.5 gives "Float 5".
	Record("Float " + std::to_string(int32(Value * 10)));
}

void UDelegateListener::OnInt(int32 Value)
{
	Record("Int");
}

void UDelegateListener::OnRestarted(UObject* Pawn)
{
	Record("Restarted " + (Pawn ? Pawn->GetName().Str() : std::string("none")));
}

void UDelegateListener::NativeHit(int32 Value)
{
	Record("Hit " + std::to_string(Value));
}

// Overwrites the arguments only after the real function has run, so this listener still records
// correct values while any other reader of the same block would see the damage.
void UScribblingListener::ProcessEvent(UFunction* Function, void* Parms)
{
	Super::ProcessEvent(Function, Parms);
	// The typed lookup is used as a filter: a parameter of another type yields null and is left
	// alone, so the Sender of OnSignal is not touched.
	for (FProperty* Param : Function->GetParams())
	{
		if (FTestInner* Inner = Param->GetValuePtr_InContainer<FTestInner>(Parms))
		{
			Inner->Value = -1;
			Inner->NativeOnly = -1;
		}
		// Emptying the array would show up in a later listener if the two shared its storage.
		if (TArray<int32>* Values = Param->GetValuePtr_InContainer<TArray<int32>>(Parms))
			Values->Empty();
		if (int32* Value = Param->GetValuePtr_InContainer<int32>(Parms))
			*Value = -1;
	}
}

void UDelegateOwner::RegisterReflection(TClassBuilder<UDelegateOwner>& B)
{
	// Counter is a reflected member that is no delegate, which lets the lookup by name be tested
	// against a property of the wrong kind.
	B.Property("Counter", &UDelegateOwner::Counter);
	B.Property("OnSignal", &UDelegateOwner::OnSignal);
	B.Property("OnPayload", &UDelegateOwner::OnPayload);
	B.Property("ReceiveRestartedDelegate", &UDelegateOwner::ReceiveRestartedDelegate);
	B.Property("OnFloat", &UDelegateOwner::OnFloat);
}

IMPLEMENT_CLASS(UDelegateListener, ObjectTests)
IMPLEMENT_CLASS(UScribblingListener, ObjectTests)
IMPLEMENT_CLASS(UDelegateOwner, ObjectTests)

namespace
{
// A script class on the listener with a function of its own and one that shadows nothing.
UClass* ScriptListenerClass()
{
	// The lambda runs on the first call only, and later tests reuse the same class.
	static UClass* Class = []
	{
		// The parent is UDelegateListener, which is what makes the static_cast in the function
		// bodies below valid and gives script instances the native functions too.
		FScriptClassBuilder B("/Game/Test/BP_DelegateListener.BP_DelegateListener_C", UDelegateListener::StaticClass());
		// The sender parameter is accepted to match the signature but not recorded, so a broadcast
		// of 7 from Owner logs "Script 7" with no suffix.
		B.AddFunction<void(UObject*, int32)>(
		    "OnScriptSignal", {"Sender", "Value"},
		    [](UObject* Self, UObject*, int32 Value)
		    { static_cast<UDelegateListener*>(Self)->Record("Script " + std::to_string(Value)); });
		B.AddFunction<void(float)>(
		    "OnScriptFloat", {"Value"},
		    [](UObject* Self, float Value)
		    { static_cast<UDelegateListener*>(Self)->Record("ScriptFloat " + std::to_string(int32(Value * 10))); });
		return B.Build();
	}();
	return Class;
}

class FDelegateTest : public FObjectTest
{
protected:
	void SetUp() override
	{
		FObjectTest::SetUp();
		// The log is shared by the whole process, so entries left by an earlier test have to go
		// before this one starts.
		DelegateCallLog().clear();
		Outer = MakeOuter();
		Owner = NewObject<UDelegateOwner>(Outer, "Owner");
		// Rooting keeps the owner alive through the garbage collection that one of the tests runs.
		// TearDown undoes it.
		Owner->AddToRoot();
	}
	void TearDown() override
	{
		Owner->RemoveFromRoot();
		FObjectTest::TearDown();
	}
	// The name matters because it prefixes the log entries. The listener is not rooted, so a test
	// that collects garbage must root the ones it wants to keep.
	UDelegateListener* Listener(const char* Name, UClass* Class = nullptr)
	{
		return NewObject<UDelegateListener>(Outer, Class, FName(Name));
	}
	// Swapping with an empty vector hands over the entries and clears the log in one step, so each
	// check covers only the calls made since the last one.
	static std::vector<std::string> TakeLog()
	{
		std::vector<std::string> Log;
		Log.swap(DelegateCallLog());
		return Log;
	}
	using FLog = std::vector<std::string>;

	UObject* Outer = nullptr;
	UDelegateOwner* Owner = nullptr;
};
} // namespace

TEST_F(FDelegateTest, MembersReflectAsDelegatePropertiesWithTheirSignature)
{
	struct FCase
	{
		const char* Member;
		const char* Id;
		const char* Signature;
		EFunctionFlags Flags;
		TArray<FName> Params;
	};
	// The signature name is the delegate type without its leading F plus a suffix: FOnTestSignal
	// gives "OnTestSignal__DelegateSignature". The single-cast row differs in its flags, having no
	// FUNC_MulticastDelegate.
	const FCase Cases[] = {
	    {"OnSignal",
	     "MulticastInlineDelegateProperty",
	     "OnTestSignal__DelegateSignature",
	     FUNC_Delegate | FUNC_MulticastDelegate,
	     {"Sender", "Value"}},
	    {"ReceiveRestartedDelegate",
	     "MulticastSparseDelegateProperty",
	     "OnTestRestarted__DelegateSignature",
	     FUNC_Delegate | FUNC_MulticastDelegate,
	     {"Pawn"}},
	    {"OnFloat", "DelegateProperty", "TestFloatDelegate__DelegateSignature", FUNC_Delegate, {"Value"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Member);
		const auto* Property =
		    CastField<FDelegatePropertyBase>(UDelegateOwner::StaticClass()->FindPropertyByName(Case.Member));
		ASSERT_TRUE(Property);
		EXPECT_EQ(Property->GetID(), FName(Case.Id));
		EXPECT_FALSE(Property->ContainsObjectReference()); // bindings are weak
		const UFunction* Signature = Property->SignatureFunction;
		ASSERT_TRUE(Signature);
		EXPECT_EQ(Signature->GetName(), FString(Case.Signature));
		EXPECT_EQ(Signature->FunctionFlags, Case.Flags);
		// Names are gathered in declaration order, so the comparison checks the order of the
		// parameters as well as their names.
		TArray<FName> Names;
		for (const FProperty* Param : Signature->GetParams())
			Names.Add(Param->GetFName());
		EXPECT_EQ(Names, Case.Params);
	}
	const UFunction* Signature = FOnTestSignal::GetSignature();
	EXPECT_TRUE(Signature->GetParams()[0]->IsCppType<UObject*>());
	EXPECT_TRUE(Signature->GetParams()[1]->IsCppType<int32>());
	EXPECT_TRUE(UE::Object::IsDelegateSignatureCompatible(
	    Signature, UDelegateListener::StaticClass()->FindFunctionByName("OnSignal")));
	// Constant references and values share a layout; an out reference does not.
	EXPECT_TRUE(UE::Object::IsDelegateSignatureCompatible(
	    FOnTestPayload::GetSignature(), UDelegateListener::StaticClass()->FindFunctionByName("OnPayload")));

	// Copying an object copies its bindings as values (the delegate's own copy).
	UDelegateListener* A = Listener("A");
	ASSERT_TRUE(Owner->OnSignal.Add(A, "OnSignal"));
	// Owner is passed as the template, so the new object starts with its property values,
	// including the binding added just above.
	UDelegateOwner* Copy = NewObject<UDelegateOwner>(Outer, UDelegateOwner::StaticClass(), "Copy", RF_NoFlags, Owner);
	ASSERT_TRUE(Copy);
	EXPECT_TRUE(Copy->OnSignal.IsAlreadyBound(A, "OnSignal"));
}

TEST_F(FDelegateTest, SingleCastBindsByNameAndCallsThroughProcessEvent)
{
	UDelegateListener* Native = Listener("Native");
	UDelegateListener* Script = Listener("Script", ScriptListenerClass());
	ASSERT_TRUE(Script);

	FTestFloatDelegate Delegate;
	EXPECT_FALSE(Delegate.IsBound());
	EXPECT_FALSE(Delegate.ExecuteIfBound(1.0f));

	ASSERT_TRUE(Delegate.BindUFunction(Native, "OnFloat"));
	EXPECT_TRUE(Delegate.IsBound());
	EXPECT_EQ(Delegate.GetUObject(), Native);
	EXPECT_EQ(Delegate.GetFunctionName(), FName("OnFloat"));
	EXPECT_TRUE(Delegate.ExecuteIfBound(2.5f));

	// Binding again replaces the previous target, which is why Native gets no entry for the 0.5
	// call.
	ASSERT_TRUE(Delegate.BindUFunction(Script, "OnScriptFloat"));
	EXPECT_TRUE(Delegate.ExecuteIfBound(0.5f));
	// The script object still has the native function.
	ASSERT_TRUE(Delegate.BindDynamic(Script, &UDelegateListener::OnFloat));
	EXPECT_EQ(Delegate.GetFunctionName(), FName("OnFloat"));
	EXPECT_TRUE(Delegate.ExecuteIfBound(1.0f));

	Delegate.Unbind();
	EXPECT_FALSE(Delegate.IsBound());
	EXPECT_FALSE(Delegate.ExecuteIfBound(9.0f));
	// Three entries for five calls: the call before any binding and the one with 9.0 after Unbind
	// both returned false and reached nobody.
	EXPECT_EQ(TakeLog(), (FLog{"Native:Float 25", "Script:ScriptFloat 5", "Script:Float 10"}));

	// Out parameters come back to the caller.
	FTestFillDelegate Fill;
	ASSERT_TRUE(Fill.BindUFunction(Native, "OnFill"));
	TArray<int32> Out;
	// OnFill assigns {1, 2, 3} to its reference parameter, and the caller's array must hold that
	// afterwards.
	EXPECT_TRUE(Fill.ExecuteIfBound(Out));
	EXPECT_EQ(Out, (TArray<int32>{1, 2, 3}));
}

TEST_F(FDelegateTest, BindingsThatDoNotMatchTheSignatureAreRefused)
{
	UDelegateListener* A = Listener("A");
	struct FCase
	{
		UObject* Object;
		const char* Function;
		const char* Warning;
	};
	// OnSignal passes an object and an int32. OnInt takes only the integer and OnFloat only a
	// float, so neither fits although both functions exist.
	const FCase Cases[] = {
	    {A, "OnInt", "do not match"},
	    {A, "OnFloat", "do not match"},
	    {A, "NoSuchFunction", "has no function"},
	    {nullptr, "OnSignal", ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Function);
		FLogCapture Capture;
		EXPECT_FALSE(Owner->OnSignal.Add(Case.Object, Case.Function));
		EXPECT_FALSE(Owner->OnSignal.AddUnique(Case.Object, Case.Function));
		EXPECT_TRUE(Capture.Contains(Case.Warning));
		// The handle found by name must refuse the same bindings as the typed member does.
		EXPECT_FALSE(FMulticastDelegateRef::Find(Owner, "OnSignal").Add(Case.Object, Case.Function));
	}
	EXPECT_FALSE(Owner->OnSignal.IsBound());
	EXPECT_FALSE(Owner->OnSignal.AddDynamic(A, &UDelegateListener::OnInt));

	// A plain binding made elsewhere is checked too when it joins a typed delegate.
	FScriptDelegate Raw;
	Raw.BindUFunction(A, "OnInt");
	EXPECT_FALSE(Owner->OnSignal.Add(Raw));

	FTestFloatDelegate Single;
	ASSERT_TRUE(Single.BindUFunction(A, "OnFloat"));
	// The failed bind also costs the delegate its earlier, valid OnFloat binding.
	EXPECT_FALSE(Single.BindUFunction(A, "OnInt"));
	EXPECT_FALSE(Single.IsBound()); // a refused bind leaves it unbound

	Owner->OnSignal.Broadcast(Owner, 1);
	EXPECT_TRUE(TakeLog().empty());
}

TEST_F(FDelegateTest, BroadcastCallsNewestFirstAndRemoveMovesTheLastIntoTheGap)
{
	UDelegateListener* A = Listener("A");
	UDelegateListener* B = Listener("B");
	UDelegateListener* C = Listener("C");
	UDelegateListener* D = Listener("D", ScriptListenerClass());
	EXPECT_TRUE(Owner->OnSignal.AddDynamic(A, &UDelegateListener::OnSignal));
	EXPECT_TRUE(Owner->OnSignal.Add(B, "OnSignal"));
	EXPECT_TRUE(Owner->OnSignal.Add(C, "OnSignal"));
	EXPECT_TRUE(Owner->OnSignal.Add(D, "OnScriptSignal"));
	// Bindings are stored in the order added, [A B C D], and called from the end, so D comes first
	// and A last.
	Owner->OnSignal.Broadcast(Owner, 7);
	EXPECT_EQ(TakeLog(),
	          (FLog{"D:Script 7", "C:Signal 7 from Owner", "B:Signal 7 from Owner", "A:Signal 7 from Owner"}));

	// [A B C D] without B is [A D C].
	Owner->OnSignal.Remove(B, "OnSignal");
	Owner->OnSignal.Broadcast(nullptr, 1);
	EXPECT_EQ(TakeLog(), (FLog{"C:Signal 1", "D:Script 1", "A:Signal 1"}));
	// The objects are listed in calling order, not storage order: [A D C] comes back as C, D, A.
	EXPECT_EQ(Owner->OnSignal.GetAllObjects(), (TArray<UObject*>{C, D, A}));
}

TEST_F(FDelegateTest, AddKeepsDuplicatesAddUniqueDoesNot)
{
	UDelegateListener* A = Listener("A");
	UDelegateListener* B = Listener("B");
	FOnTestSignal& Event = Owner->OnSignal;
	EXPECT_FALSE(Event.IsAlreadyBound(A, "OnSignal"));
	EXPECT_TRUE(Event.Add(A, "OnSignal"));
	EXPECT_TRUE(Event.Add(A, "OnSignal"));
	// A duplicate means the same object with the same function. The refusal is reported by the
	// return value, and the two existing entries stay.
	EXPECT_FALSE(Event.AddUnique(A, "OnSignal"));
	EXPECT_FALSE(Event.AddUniqueDynamic(A, &UDelegateListener::OnSignal));
	EXPECT_TRUE(Event.AddUnique(B, "OnSignal"));
	EXPECT_TRUE(Event.IsAlreadyBound(A, "OnSignal"));
	// B is bound, but to OnSignal, so asking about another function on it gives false.
	EXPECT_FALSE(Event.IsAlreadyBound(B, "OnFloat"));
	Event.Broadcast(nullptr, 1);
	EXPECT_EQ(TakeLog(), (FLog{"B:Signal 1", "A:Signal 1", "A:Signal 1"}));

	// Remove takes one of the pair, RemoveAll the rest.
	Event.Remove(A, "OnSignal");
	EXPECT_TRUE(Event.IsAlreadyBound(A, "OnSignal"));
	// [A A B] without the first A is [B A].
	Event.Broadcast(nullptr, 2);
	EXPECT_EQ(TakeLog(), (FLog{"A:Signal 2", "B:Signal 2"}));
	EXPECT_TRUE(Event.Add(A, "OnSignal"));
	// The list is [B A A] by now, so both entries for A go and B alone remains.
	EXPECT_EQ(Event.RemoveAll(A), 2);
	EXPECT_FALSE(Event.IsAlreadyBound(A, "OnSignal"));
	Event.RemoveDynamic(B, &UDelegateListener::OnSignal);
	EXPECT_FALSE(Event.IsBound());

	EXPECT_TRUE(Event.Add(A, "OnSignal"));
	Event.Clear();
	Event.Broadcast(nullptr, 3);
	EXPECT_TRUE(TakeLog().empty());
}

TEST_F(FDelegateTest, EachListenerGetsItsOwnCopyOfTheArguments)
{
	UDelegateListener* Reader = Listener("Reader");
	UDelegateListener* Scribbler = Listener("Scribbler", UScribblingListener::StaticClass());
	ASSERT_TRUE(Owner->OnPayload.Add(Reader, "OnPayload"));
	ASSERT_TRUE(Owner->OnPayload.Add(Scribbler, "OnPayload")); // called first, then scribbles on its block

	FTestInner Payload;
	Payload.Value = 5;
	Payload.NativeOnly = 9;
	const TArray<int32> Values{4, 5, 6};
	// With one shared block, Reader would record a Value of -1 and an empty array, since Scribbler
	// runs before it.
	Owner->OnPayload.Broadcast(Payload, Values);
	EXPECT_EQ(TakeLog(), (FLog{"Scribbler:Payload", "Reader:Payload"}));
	EXPECT_EQ(Reader->LastPayload.Value, 5);
	EXPECT_EQ(Reader->LastPayload.NativeOnly, 9); // a whole value copy, native members included
	EXPECT_EQ(Reader->LastValues, Values);
	EXPECT_EQ(Payload.Value, 5);
	EXPECT_EQ(Values.Num(), 3);

	// Same for an integer argument.
	ASSERT_TRUE(Owner->OnSignal.Add(Reader, "OnSignal"));
	ASSERT_TRUE(Owner->OnSignal.Add(Scribbler, "OnSignal"));
	Owner->OnSignal.Broadcast(nullptr, 3);
	EXPECT_EQ(TakeLog(), (FLog{"Scribbler:Signal 3", "Reader:Signal 3"}));
}

TEST_F(FDelegateTest, ListenersMayUnbindBindAndBroadcastDuringABroadcast)
{
	UDelegateListener* A = Listener("A");
	UDelegateListener* B = Listener("B");
	UDelegateListener* C = Listener("C");
	UDelegateListener* D = Listener("D");
	FOnTestSignal& Event = Owner->OnSignal;
	// The reactions capture locals of this test by reference, so they must not run after it ends.
	A->Reaction = [&](UDelegateListener* Self) { Event.Remove(Self, "OnSignal"); };
	B->Reaction = [&](UDelegateListener*) { Event.AddUnique(D, "OnSignal"); };
	bool bNested = false;
	C->Reaction = [&](UDelegateListener*)
	{
		// std::exchange returns the old value: false on C's first call, which goes on to
		// broadcast, and true afterwards. Without this guard the nested broadcast would call C
		// again without end.
		if (std::exchange(bNested, true))
			return;
		Event.Broadcast(nullptr, 2);
	};
	Event.Add(A, "OnSignal");
	Event.Add(B, "OnSignal");
	Event.Add(C, "OnSignal");

	// D joins during the broadcast and waits for the next one; A leaves in the nested one and is not called again.
	Event.Broadcast(nullptr, 1);
	// C records 1 and starts the nested broadcast, where C returns early, B adds D and A removes
	// itself, turning [A B C D] into [D B C]. The outer broadcast then resumes with B and passes
	// over D, which was not bound when it began.
	EXPECT_EQ(TakeLog(), (FLog{"C:Signal 1", "C:Signal 2", "B:Signal 2", "A:Signal 2", "B:Signal 1"}));
	// [A B C D] without A is [D B C].
	Event.Broadcast(nullptr, 3);
	EXPECT_EQ(TakeLog(), (FLog{"C:Signal 3", "B:Signal 3", "D:Signal 3"}));

	// A listener that clears the delegate stops the rest of the broadcast.
	C->Reaction = [&](UDelegateListener*) { Event.Clear(); };
	Event.Broadcast(nullptr, 4);
	EXPECT_EQ(TakeLog(), (FLog{"C:Signal 4"}));
	EXPECT_FALSE(Event.IsBound());
}

TEST_F(FDelegateTest, StaleBindingsAreSkippedAndDropped)
{
	UDelegateListener* Kept = Listener("Kept");
	UDelegateListener* Doomed = Listener("Doomed");
	UDelegateListener* Marked = Listener("Marked");
	// Kept and Marked are rooted to survive the collection below, while Doomed is left with
	// nothing but delegate bindings pointing at it.
	Kept->AddToRoot();
	Marked->AddToRoot();
	Owner->OnSignal.Add(Doomed, "OnSignal");
	Owner->OnSignal.Add(Kept, "OnSignal");
	Owner->OnSignal.Add(Marked, "OnSignal");
	ASSERT_TRUE(Owner->ReceiveRestartedDelegate.Add(Doomed, "OnRestarted"));
	ASSERT_TRUE(Owner->OnFloat.BindUFunction(Doomed, "OnFloat"));

	// The owner's bindings do not keep Doomed alive.
	const TWeakObjectPtr<UObject> DoomedWeak(Doomed);
	CollectGarbage();
	ASSERT_FALSE(DoomedWeak.IsValid());
	// A new object may take the collected one's slot; the binding must not reach it.
	UDelegateListener* Newcomer = Listener("Doomed");
	ASSERT_TRUE(Newcomer);

	// Marked is still rooted and in memory, so this covers a listener that exists but counts as
	// garbage, unlike Doomed, which is gone.
	Marked->MarkAsGarbage();
	Owner->OnSignal.Broadcast(nullptr, 1);
	EXPECT_EQ(TakeLog(), (FLog{"Kept:Signal 1"}));
	// No broadcast has run on this delegate or on OnFloat, so a binding to a collected object must
	// already count as unbound.
	EXPECT_FALSE(Owner->ReceiveRestartedDelegate.IsBound());
	EXPECT_FALSE(Owner->OnFloat.IsBound());
	EXPECT_FALSE(Owner->OnFloat.ExecuteIfBound(1.0f));

	// Dropped: they stay gone even when the marked object comes back.
	Marked->ClearGarbage();
	// Marked is valid again here, so a binding that had been skipped but kept would log
	// "Marked:Signal 2".
	Owner->OnSignal.Broadcast(nullptr, 2);
	EXPECT_EQ(TakeLog(), (FLog{"Kept:Signal 2"}));
	EXPECT_EQ(Owner->OnSignal.GetAllObjects(), (TArray<UObject*>{Kept}));
	Kept->RemoveFromRoot();
	Marked->RemoveFromRoot();
}

TEST_F(FDelegateTest, SparseDelegateFoundByName)
{
	UDelegateListener* A = Listener("A");
	// The handle works on the owner's own delegate, not on a copy, so changes made through it and
	// through the member must be visible from both sides.
	FMulticastDelegateRef Restarted = FMulticastDelegateRef::Find(Owner, "ReceiveRestartedDelegate");
	ASSERT_TRUE(Restarted);
	EXPECT_TRUE(Restarted.IsSparse());
	EXPECT_EQ(Restarted.GetSignature(), FOnTestRestarted::GetSignature());
	EXPECT_FALSE(Restarted.IsBound());

	EXPECT_TRUE(Restarted.AddUnique(A, "OnRestarted"));
	EXPECT_FALSE(Restarted.AddUnique(A, "OnRestarted"));
	EXPECT_TRUE(Restarted.IsBound());
	EXPECT_TRUE(Restarted.IsAlreadyBound(A, "OnRestarted"));
	EXPECT_TRUE(Owner->ReceiveRestartedDelegate.IsAlreadyBound(A, "OnRestarted")); // the member itself
	Owner->ReceiveRestartedDelegate.Broadcast(Owner);
	// The cast gives the argument the UObject* type that the signature declares, because the
	// handle checks argument types when it is called.
	EXPECT_TRUE(Restarted.Broadcast(static_cast<UObject*>(A)));
	EXPECT_FALSE(Restarted.Broadcast(3)); // wrong argument types: nothing runs
	EXPECT_EQ(TakeLog(), (FLog{"A:Restarted Owner", "A:Restarted A"}));

	Restarted.Remove(A, "OnRestarted");
	EXPECT_FALSE(Restarted.IsBound());
	EXPECT_FALSE(Owner->ReceiveRestartedDelegate.IsBound());

	// Inline multicast members are reachable the same way; other members and missing names are not.
	EXPECT_TRUE(FMulticastDelegateRef::Find(Owner, "OnSignal"));
	EXPECT_FALSE(FMulticastDelegateRef::Find(Owner, "OnSignal").IsSparse());
	// Counter is no delegate and OnFloat is single-cast, so neither gives a usable handle. A null
	// owner and a default-constructed handle must fail quietly too.
	EXPECT_FALSE(FMulticastDelegateRef::Find(Owner, "Counter"));
	EXPECT_FALSE(FMulticastDelegateRef::Find(Owner, "OnFloat"));
	EXPECT_FALSE(FMulticastDelegateRef::Find(Owner, "Missing"));
	EXPECT_FALSE(FMulticastDelegateRef::Find(nullptr, "OnSignal"));
	EXPECT_FALSE(FMulticastDelegateRef().AddUnique(A, "OnRestarted"));
}

// Uses plain TEST because it only handles text and names and needs none of the fixture's objects.
TEST(FDelegateNames, FunctionNameFromMemberPointerText)
{
	// The function name is what follows the last "::", with any leading "&" and space dropped, so
	// "& Outer::UMyClass::OnHit" gives "OnHit". Text with no qualifier or no "&" must work as
	// well.
	const std::pair<const char*, const char*> Cases[] = {
	    {"&UMyClass::OnHit", "OnHit"},
	    {"& Outer::UMyClass::OnHit", "OnHit"},
	    {"&OnHit", "OnHit"},
	    {"OnHit", "OnHit"},
	};
	for (const auto& [Text, Name] : Cases)
		EXPECT_EQ(UE::Object::FunctionNameFromText(Text), FName(Name)) << Text;
}
