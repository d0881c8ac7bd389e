/*
 * Checks how objects are created, named, found, moved and called, from plain NewObject calls up to
 * script classes built at run time. Most tests make an outer, create objects under it and compare
 * what lookups, archetypes or calls answer before and after a change. Several of them touch state
 * that outlives a test, such as hooks, the dedicated-server query, registered assets, class
 * default objects and the thread context. They set it back near their end, because later tests in
 * the same process would otherwise see it. Script classes and packages are made under fixed paths,
 * so a new test needs paths of its own.
 */
#include "TestTypes.h"

#include "UObject/AssetRegistry.h"
#include "UObject/ObjectIterator.h"
#include "UObject/ObjectThreadContext.h"
#include "UObject/ScriptClassBuilder.h"

#include "Core/GameThread.h"
#include "Core/Log.h"

#include <thread>

TEST_F(FObjectTest, NamesPathsAndGeneratedNames)
{
	UObject* Outer = MakeOuter();
	UTestObject* A = NewObject<UTestObject>(Outer);
	UTestObject* B = NewObject<UTestObject>(Outer);
	// Only the prefix is fixed, the class name without its U; the rest just has to differ between
	// the two objects.
	EXPECT_TRUE(A->GetName().StartsWith("TestObject_"));
	EXPECT_NE(A->GetFName(), B->GetFName());
	EXPECT_EQ(UTestObject::StaticClass()->GetDefaultObject()->GetName(), FString("Default__TestObject"));
	EXPECT_EQ(UTestObject::StaticClass()->GetDefaultObject()->GetPathName(),
	          FString("/Script/ObjectTests.Default__TestObject"));
	EXPECT_EQ(UTestObject::StaticClass()->GetPathName(), FString("/Script/ObjectTests.TestObject"));
	EXPECT_EQ(GetDefault<UTestObject>(), UTestObject::StaticClass()->GetDefaultObject());

	UPackage* Map = CreatePackage("/Game/Maps/Town");
	UObject* Level = NewObject<UObject>(Map, "Town");
	UTestObject* Actor = NewObject<UTestObject>(Level, "Door_2");
	UTestObject* Part = NewObject<UTestObject>(Actor, "Hinge");
	// Separators depend on depth: a dot before the object directly in the package, a colon before
	// the next level, and dots again below that. Hinge shows all three, with package
	// /Game/Maps/Town, asset Town and sub-path Door_2.Hinge.
	EXPECT_EQ(Actor->GetPathName(), FString("/Game/Maps/Town.Town:Door_2"));
	EXPECT_EQ(Part->GetPathName(), FString("/Game/Maps/Town.Town:Door_2.Hinge"));
	EXPECT_EQ(Actor->GetFullName(), FString("TestObject /Game/Maps/Town.Town:Door_2"));
	EXPECT_EQ(Actor->GetFName().ToString(), FString("Door_2"));
	EXPECT_EQ(StaticFindObject(nullptr, nullptr, "/Game/Maps/Town.Town:Door_2.Hinge"), Part);
	EXPECT_EQ(StaticFindObject(UTestObject::StaticClass(), Level, "Door_2"), Actor);
	// The path does name an object, but one of another class, and that counts as not found.
	EXPECT_EQ(StaticFindObject(UGCProbe::StaticClass(), nullptr, "/Game/Maps/Town.Town:Door_2"), nullptr);
	EXPECT_EQ(StaticFindObjectFast(nullptr, Level, "door_2"), Actor) << "names ignore case";
	EXPECT_EQ(Part->GetTypedOuter<UTestObject>(), Actor);
	EXPECT_EQ(Part->GetPackage(), Map);
	EXPECT_TRUE(Part->IsIn(Level));

	struct FCase
	{
		const char* Base;
		const char* Expected;
	};
	// Takes the number after Door_2, so that the first case below has to skip one.
	NewObject<UTestObject>(Level, "Door_3");
	// A trailing number is counted up until a name is free: Door_2 passes the taken Door_3 and
	// gives Door_4. Lamp_9 becomes Lamp_10 although no Lamp_9 exists, so the base itself is not
	// tried. Door has no number and the tail of A_B is not one, so both get _0 appended.
	const FCase Cases[] = {{"Door_2", "Door_4"}, {"Door", "Door_0"}, {"Lamp_9", "Lamp_10"}, {"A_B", "A_B_0"}};
	for (const FCase& Case : Cases)
		EXPECT_EQ(MakeUniqueObjectName(Level, UTestObject::StaticClass(), Case.Base).ToString(), FString(Case.Expected))
		    << Case.Base;
	EXPECT_TRUE(MakeUniqueObjectName(Level, UTestObject::StaticClass()).ToString().StartsWith("TestObject_"));
}

// Each refusal has its own cause: a taken name, an abstract class, a template of an unrelated
// class, a template of the parent class, and a class that does not derive from the requested type.
// The count of 5 shows that each was recorded once.
TEST_F(FObjectTest, RefusedCreationsReturnNullAndAreRecorded)
{
	UObject* Outer = MakeOuter();
	NewObject<UTestObject>(Outer, "Taken");
	UTestObject* Template = NewObject<UTestObject>(Outer);
	FExpectRefusedCreation Expect;
	EXPECT_EQ(NewObject<UTestObject>(Outer, "Taken"), nullptr);
	EXPECT_EQ(NewObject<UTestAbstract>(Outer), nullptr);
	EXPECT_EQ(NewObject<UGCProbe>(Outer, UGCProbe::StaticClass(), NAME_None, RF_NoFlags, Template), nullptr);
	EXPECT_EQ(NewObject<UTestChild>(Outer, UTestChild::StaticClass(), NAME_None, RF_NoFlags, Template), nullptr)
	    << "a template of the parent class is not an instance of the child class";
	EXPECT_EQ(NewObject<UGCProbe>(Outer, UTestObject::StaticClass()), nullptr);
	EXPECT_EQ(Expect.GetCount(), 5);
	// The refused second creation must leave the holder of the name where it was.
	EXPECT_EQ(StaticFindObjectFast(nullptr, Outer, "Taken")->GetClass(), UTestObject::StaticClass());
}

// Gives the template a different value for each kind of member, so that each assertion tells where
// the new object's value came from: the template, the class default object or the constructor.
TEST_F(FObjectTest, TemplatesGiveNonTransientValuesAndBecomeTheArchetype)
{
	UObject* Outer = MakeOuter();
	UTestObject* Template = NewObject<UTestObject>(Outer, "Template", RF_ArchetypeObject);
	Template->IntValue = 5;
	Template->StrValue = "from template";
	Template->TransientValue = 9;
	Template->NativeCounter = 3;
	Template->Inner.Value = 4;
	// Set to 99 so that a whole-struct copy would show; the new object must keep 7 while the
	// reflected Value beside it arrives as 4.
	Template->Inner.NativeOnly = 99;
	UTestObject* Made = NewObject<UTestObject>(Outer, UTestObject::StaticClass(), NAME_None, RF_NoFlags, Template);
	ASSERT_TRUE(Made);
	EXPECT_EQ(Made->IntValue, 5);
	EXPECT_EQ(Made->StrValue, FString("from template"));
	EXPECT_EQ(Made->TransientValue, 0) << "transient members come from the class default object";
	EXPECT_EQ(Made->NativeCounter, 0) << "native members keep their constructor values";
	EXPECT_EQ(Made->Inner.Value, 4);
	EXPECT_EQ(Made->Inner.NativeOnly, 7) << "struct copies touch reflected members only";
	EXPECT_EQ(Made->GetArchetype(), Template);
	EXPECT_TRUE(Template->IsTemplate());
	EXPECT_FALSE(Made->IsTemplate());
	// Without a template the class default object takes the archetype's place.
	EXPECT_EQ(NewObject<UTestObject>(Outer)->GetArchetype(), GetDefault<UTestObject>());

	FStaticConstructObjectParameters Params;
	Params.Class = UTestObject::StaticClass();
	Params.Outer = Outer;
	Params.Template = Template;
	// With this set, the transient member follows the template as well, giving 9 where the plain
	// call above gave 0.
	Params.bCopyTransientsFromTemplate = true;
	EXPECT_EQ(static_cast<UTestObject*>(StaticConstructObject(Params))->TransientValue, 9);

	UTestChild* ChildFromParentDefaults = NewObject<UTestChild>(Outer);
	EXPECT_EQ(ChildFromParentDefaults->ChildValue, 3);
	EXPECT_TRUE(NewObject<UGCProbe>(Outer)->PostInitValue == 1) << "PostInitProperties ran";
}

TEST_F(FObjectTest, DefaultObjectsWorldsAndTemplates)
{
	const UTestObject* Default = GetDefault<UTestObject>();
	EXPECT_TRUE(Default->HasAnyFlags(RF_ClassDefaultObject));
	EXPECT_TRUE(Default->IsTemplate());
	EXPECT_EQ(Default->GetWorld(), nullptr);
	// Default objects form a chain along the class hierarchy: the one of TestChild has that of
	// TestObject as its archetype, which in turn has that of UObject.
	EXPECT_EQ(Default->GetArchetype(), UObject::StaticClass()->GetDefaultObject());
	EXPECT_EQ(GetDefault<UTestChild>()->GetArchetype(), Default);
	// The new object gets no template flag of its own; it counts as a template because its outer
	// is a class default object. The const_cast is needed since an outer is passed as non-const.
	UObject* Under = NewObject<UObject>(const_cast<UTestObject*>(Default), "Sub");
	EXPECT_TRUE(Under->IsTemplate());
	EXPECT_EQ(Under->GetWorld(), nullptr);
	// The hook fills a class default object before its first use.
	int32 Calls = 0;
	// The setter hands back the hook that was installed before. It has to be kept and put back
	// after the build, also because this lambda refers to the local Calls and must not outlive the
	// test.
	UE::Object::FDefaultObjectHook Installed = UE::Object::SetDefaultObjectHook(
	    [&](UObject* Object)
	    {
		    // The hook receives default objects as plain UObject, so the cast picks out those that
		    // have an IntValue.
		    if (UTestObject* T = Cast<UTestObject>(Object))
			    T->IntValue = 1234;
		    ++Calls;
	    });
	FScriptClassBuilder B("/Game/Test/BP_Configured.BP_Configured_C", UTestObject::StaticClass());
	UClass* Class = B.Build();
	UE::Object::SetDefaultObjectHook(std::move(Installed));
	// A lower bound is enough: further default objects made during the build would not matter.
	EXPECT_GE(Calls, 1);
	// The hook is already gone here, so 1234 can reach the instance only through the class default
	// object that was filled earlier.
	EXPECT_EQ(NewObject<UTestObject>(MakeOuter(), Class)->IntValue, 1234);
}

TEST_F(FObjectTest, RenameKeepsTheNameAndResolvesCollisions)
{
	UObject* First = MakeOuter();
	UObject* Second = MakeOuter();
	UTestObject* Moved = NewObject<UTestObject>(First, "Item");
	NewObject<UTestObject>(Second, "Other");
	// A null name keeps the current one, so only the outer changes.
	EXPECT_TRUE(Moved->Rename(nullptr, Second, 0x15));
	EXPECT_EQ(Moved->GetOuter(), Second);
	EXPECT_EQ(Moved->GetFName(), FName("Item"));
	// The name lookup has to move along with the object: no longer found under the old outer,
	// found under the new one.
	EXPECT_EQ(StaticFindObjectFast(nullptr, First, "Item"), nullptr);
	EXPECT_EQ(StaticFindObjectFast(nullptr, Second, "Item"), Moved);

	// The name is free under First again because its holder moved away, while Second now has an
	// Item. That sets up the clash.
	UTestObject* Clash = NewObject<UTestObject>(First, "Item");
	FLogCapture Log;
	// With REN_Test the clash is answered with false. The same call without it succeeds by
	// choosing a new name: Item has no number, so it becomes Item_0, and the log says that the
	// name was taken.
	EXPECT_FALSE(Clash->Rename(nullptr, Second, REN_Test));
	EXPECT_TRUE(Clash->Rename(nullptr, Second));
	EXPECT_EQ(Clash->GetOuter(), Second);
	EXPECT_EQ(Clash->GetFName(), FName("Item_0"));
	EXPECT_TRUE(Log.Contains("taken"));
}

TEST_F(FObjectTest, WorkerThreadCreationCarriesTheAsyncFlag)
{
	ASSERT_TRUE(IsInGameThread());
	UObject* Outer = MakeOuter();
	// Sized before the threads start and never resized. Worker T writes slots T * 16 to T * 16 +
	// 15, so worker 2 has 32 to 47; no two threads share an element and no lock is needed.
	std::vector<UTestObject*> Made(64, nullptr);
	std::vector<std::thread> Workers;
	// T is captured by value because the loop goes on changing it while the workers run; the
	// vector and the outer are shared by reference.
	for (int32 T = 0; T < 4; ++T)
		Workers.emplace_back(
		    [&, T]
		    {
			    for (int32 I = 0; I < 16; ++I)
				    Made[T * 16 + I] = NewObject<UTestObject>(Outer);
		    });
	// The results may be read only after all workers have been joined.
	for (std::thread& W : Workers)
		W.join();
	// The set drops duplicates, so 64 entries mean that names generated at the same time under one
	// outer never collided.
	TSet<FName> Names;
	for (UTestObject* O : Made)
	{
		ASSERT_TRUE(O);
		EXPECT_TRUE(O->HasAnyInternalFlags(EInternalObjectFlags::Async));
		Names.Add(O->GetFName());
	}
	EXPECT_EQ(Names.Num(), 64);
	// An object made on the game thread does not carry the flag, even under the same outer.
	EXPECT_FALSE(NewObject<UTestObject>(Outer)->HasAnyInternalFlags(EInternalObjectFlags::Async));
	// Hand-over: clear the flag on every object under the outer.
	ForEachObjectWithOuter(Outer, [](UObject* O) { O->AtomicallyClearInternalFlags(EInternalObjectFlags::Async); });
	for (UTestObject* O : Made)
		EXPECT_FALSE(O->HasAnyInternalFlags(EInternalObjectFlags::Async));
	EXPECT_FALSE(FUObjectThreadContext::Get().IsRoutingPostLoad);
	// The context belongs to the thread: a value set here must not show in another one. bOther
	// starts as true, so a false afterwards proves that the other thread read its own copy.
	FUObjectThreadContext::Get().IsRoutingPostLoad = true;
	bool bOther = true;
	std::thread([&] { bOther = FUObjectThreadContext::Get().IsRoutingPostLoad; }).join();
	EXPECT_FALSE(bOther);
	// The game thread's context outlives this test, so the flag must not stay set.
	FUObjectThreadContext::Get().IsRoutingPostLoad = false;
}

TEST_F(FObjectTest, ObjectIterationLeavesOutDefaultsGarbageAndWorksOnASnapshot)
{
	UObject* Outer = MakeOuter();
	UTestChild* Child = NewObject<UTestChild>(Outer);
	UTestObject* Plain = NewObject<UTestObject>(Outer);
	UTestObject* Dead = NewObject<UTestObject>(Outer);
	// Nothing has been collected yet, so the object still exists; the iterator has to leave it out
	// because of its mark.
	Dead->MarkAsGarbage();
	UTestObject* Nested = NewObject<UTestObject>(Plain);
	TArray<UObject*> Seen;
	int32 MadeInLoop = 0;
	// Objects are added while the walk goes on. The counter goes up on every visit, so only the
	// first three visits create one, and the loop would end even if it did reach the new objects.
	for (TObjectIterator<UTestObject> It; It; ++It)
	{
		Seen.Add(*It);
		if (MadeInLoop++ < 3)
			NewObject<UTestObject>(Outer);
	}
	EXPECT_TRUE(Seen.Contains(Child));
	EXPECT_TRUE(Seen.Contains(Plain));
	EXPECT_FALSE(Seen.Contains(Dead));
	EXPECT_FALSE(Seen.Contains(const_cast<UTestObject*>(GetDefault<UTestObject>())));
	TArray<UObject*> Exact;
	GetObjectsOfClass(UTestChild::StaticClass(), Exact, false);
	EXPECT_TRUE(Exact.Contains(Child));
	TArray<UObject*> Direct, All;
	// The last argument decides the depth: false gives the objects directly under Outer, true also
	// those further down, such as Nested inside Plain.
	GetObjectsWithOuter(Outer, Direct, false);
	GetObjectsWithOuter(Outer, All, true);
	EXPECT_FALSE(Direct.Contains(Nested));
	EXPECT_TRUE(All.Contains(Nested));
}

TEST_F(FObjectTest, InterfacesNativeAndScript)
{
	UObject* Outer = MakeOuter();
	UTestImplementer* Native = NewObject<UTestImplementer>(Outer);
	EXPECT_TRUE(UTestImplementer::StaticClass()->ImplementsInterface(UTestInterface::StaticClass()));
	ITestInterface* I = Cast<ITestInterface>(Native);
	ASSERT_TRUE(I);
	// Compared as void pointers, since the interface is a separate part of the object and its
	// address may differ from that of the object itself.
	EXPECT_EQ(static_cast<void*>(I), Native->GetInterfaceAddress(UTestInterface::StaticClass()));
	EXPECT_EQ(I->Execute_GetScore(Native), 42);
	TScriptInterface<ITestInterface> Ref(Native);
	EXPECT_EQ(Ref.GetObject(), Native);
	EXPECT_EQ(Ref.GetInterface(), I);
	EXPECT_EQ(Cast<ITestInterface>(NewObject<UTestObject>(Outer)), nullptr);

	// A script class implementing the interface, with an out parameter, called from a background thread.
	FScriptClassBuilder B("/Game/Test/BP_Parts.BP_Parts_C", UObject::StaticClass());
	// A script class implements an interface by declaration only and has no C++ part for it. That
	// is why ImplementsInterface is true below while the cast gives null, and why such objects are
	// called through ExecuteInterfaceEvent.
	B.AddInterface<ITestInterface>();
	B.AddFunction<void(TArray<UObject*>&)>("GetParts", {"OutParts"},
	                                       [](UObject* Self, TArray<UObject*>& Out) { Out.Add(Self); });
	UClass* Class = B.Build();
	UObject* Scripted = NewObject<UObject>(Outer, Class);
	EXPECT_TRUE(Class->ImplementsInterface(UTestInterface::StaticClass()));
	EXPECT_EQ(Cast<ITestInterface>(Scripted), nullptr);
	TArray<UObject*> Parts;
	// The thread is joined in the same statement, so Parts, which is passed by reference and
	// filled by the script body, outlives the call and is complete when it is compared.
	std::thread([&] { ExecuteInterfaceEvent(Scripted, "GetParts", &ITestInterface::GetParts_Implementation, Parts); })
	    .join();
	EXPECT_EQ(Parts, TArray<UObject*>({Scripted}));
	EXPECT_EQ(ExecuteInterfaceEvent<int32>(Scripted, "GetScore", &ITestInterface::GetScore_Implementation), 0)
	    << "no native part and no script body: the default";
	FProperty* InterfaceProperty = UTestObject::StaticClass()->FindPropertyByName("Interface");
	UTestObject* Holder = NewObject<UTestObject>(Outer);
	// Writes the member through its reflected property. A script implementer is accepted and
	// stored with a null interface pointer, so users must look at GetObject(), not only at
	// GetInterface(). Holder does not implement the interface and is refused below.
	EXPECT_TRUE(CastField<FInterfaceProperty>(InterfaceProperty)
	                ->SetInterfaceObject(InterfaceProperty->ContainerPtrToValuePtr(Holder), Scripted));
	EXPECT_EQ(Holder->Interface.GetObject(), Scripted);
	EXPECT_EQ(Holder->Interface.GetInterface(), nullptr);
	EXPECT_FALSE(CastField<FInterfaceProperty>(InterfaceProperty)
	                 ->SetInterfaceObject(InterfaceProperty->ContainerPtrToValuePtr(Holder), Holder));
}

// Asks each question before the change as well as after it. The early question matters: an answer
// remembered from then, including a "not found", would show up as a wrong result later.
TEST_F(FObjectTest, ClassQueriesSeeFunctionsInterfacesAndSupersChangedAfterTheyWereAsked)
{
	UObject* Outer = MakeOuter();
	// A script subclass of a native implementer: its event runs natively until the class gains a body for it.
	FScriptClassBuilder Child("/Game/Test/BP_LateScore.BP_LateScore_C", UTestImplementer::StaticClass());
	UClass* ChildClass = Child.Build();
	UObject* Object = NewObject<UObject>(Outer, ChildClass);
	const auto GetScore = [Object]
	{ return ExecuteInterfaceEvent<int32>(Object, "GetScore", &ITestInterface::GetScore_Implementation); };
	EXPECT_EQ(GetScore(), 42);
	// The 42 came from the native implementation; no reflected function of that name is found on
	// the class until the next step adds one.
	EXPECT_EQ(ChildClass->FindFunctionByName("GetScore"), nullptr);
	UFunction* Score = Child.AddFunction<int32()>("GetScore", {}, [](UObject*) { return 7; });
	EXPECT_EQ(ChildClass->FindFunctionByName("GetScore"), Score);
	EXPECT_EQ(GetScore(), 7);

	// A function added to the super class after its child was asked for it.
	FScriptClassBuilder Base("/Game/Test/BP_LateBase.BP_LateBase_C", UObject::StaticClass());
	UClass* BaseClass = Base.Build();
	FScriptClassBuilder Derived("/Game/Test/BP_LateDerived.BP_LateDerived_C", BaseClass);
	UClass* DerivedClass = Derived.Build();
	EXPECT_EQ(DerivedClass->FindFunctionByName("Polish"), nullptr);
	// Added to the base only; the derived class has no such function itself and must find it
	// through its super class.
	UFunction* Polish = Base.AddFunction<void()>("Polish", {}, [](UObject*) {});
	EXPECT_EQ(DerivedClass->FindFunctionByName("Polish"), Polish);

	// An interface declared after the class was asked about it, and a function the interface gains later still.
	FScriptClassBuilder Interface("/Game/Test/BP_LateInterface.BP_LateInterface_C", UInterface::StaticClass());
	UClass* InterfaceClass = Interface.Build();
	EXPECT_FALSE(DerivedClass->ImplementsInterface(InterfaceClass));
	EXPECT_EQ(DerivedClass->FindFunctionByName("Shine"), nullptr);
	Derived.AddInterface(InterfaceClass);
	EXPECT_TRUE(DerivedClass->ImplementsInterface(InterfaceClass));
	EXPECT_EQ(DerivedClass->FindFunctionByName("Shine"), nullptr);
	UFunction* Shine = Interface.AddFunction<void()>("Shine", {}, [](UObject*) {});
	EXPECT_EQ(DerivedClass->FindFunctionByName("Shine"), Shine);

	// A new super class brings its native interface part and functions; the old super's go.
	EXPECT_EQ(BaseClass->GetInterfacePointerOffset(UTestInterface::StaticClass()), INDEX_NONE);
	EXPECT_FALSE(DerivedClass->ImplementsInterface(UTestInterface::StaticClass()));
	// After the switch the derived class must answer with the same offset as its new super class,
	// since the native part is inherited from there, and Polish must vanish with the old one.
	// Switching back has to undo both.
	DerivedClass->SetSuperStruct(UTestImplementer::StaticClass());
	EXPECT_TRUE(DerivedClass->ImplementsInterface(UTestInterface::StaticClass()));
	EXPECT_EQ(DerivedClass->GetInterfacePointerOffset(UTestInterface::StaticClass()),
	          UTestImplementer::StaticClass()->GetInterfacePointerOffset(UTestInterface::StaticClass()));
	EXPECT_NE(DerivedClass->GetInterfacePointerOffset(UTestInterface::StaticClass()), INDEX_NONE);
	EXPECT_EQ(DerivedClass->FindFunctionByName("Polish"), nullptr);
	DerivedClass->SetSuperStruct(BaseClass);
	EXPECT_FALSE(DerivedClass->ImplementsInterface(UTestInterface::StaticClass()));
	EXPECT_EQ(DerivedClass->FindFunctionByName("Polish"), Polish);

	// A purged class answers as an empty one.
	BaseClass->PurgeClass(false);
	// The derived class reached Polish through BaseClass, so purging the base must change its
	// answer too.
	EXPECT_EQ(DerivedClass->FindFunctionByName("Polish"), nullptr);
	EXPECT_EQ(BaseClass->FindFunctionByName("Polish"), nullptr);
}

TEST_F(FObjectTest, LoadByPathAndSoftReferences)
{
	EXPECT_EQ(StaticLoadClass(UObject::StaticClass(), nullptr, "/Script/ObjectTests.TestChild"),
	          UTestChild::StaticClass());
	// The first argument is the required base class. TestChild exists but does not derive from
	// UGCProbe, which gives null just as the missing class does.
	EXPECT_EQ(StaticLoadClass(UGCProbe::StaticClass(), nullptr, "/Script/ObjectTests.TestChild"), nullptr);
	EXPECT_EQ(StaticLoadClass(UObject::StaticClass(), nullptr, "/Script/ObjectTests.Missing"), nullptr);
	EXPECT_EQ(StaticLoadObject(UClass::StaticClass(), nullptr, "/Script/ObjectTests.TestChild"),
	          UTestChild::StaticClass());
	EXPECT_EQ(FindClassByName("TestChild"), UTestChild::StaticClass());
	// Classes can also be found by their bare name, without package or outer.
	EXPECT_EQ(StaticFindObject(UClass::StaticClass(), nullptr, "TestChild"), UTestChild::StaticClass());

	// An asset that is not loaded yet: find fails, load runs the loader once.
	int32 Loads = 0;
	// The loader makes the object under exactly the path it is registered for, so that later
	// lookups by that path find it and do not load again.
	FAssetRegistry::RegisterAsset("/Game/Data/DA_Mission.DA_Mission",
	                              [&](const FString&) -> UObject*
	                              {
		                              ++Loads;
		                              UObject* Asset =
		                                  NewObject<UTestObject>(CreatePackage("/Game/Data/DA_Mission"), "DA_Mission");
		                              // Rooted so that it stays alive while the test uses it; the
		                              // root is removed again at the end of the asset checks.
		                              Asset->AddToRoot();
		                              return Asset;
	                              });
	const FSoftObjectPath Path("/Game/Data/DA_Mission.DA_Mission");
	EXPECT_EQ(Path.PackageName, FName("/Game/Data/DA_Mission"));
	EXPECT_EQ(Path.AssetName, FName("DA_Mission"));
	TSoftObjectPtr<UTestObject> Soft(Path);
	// Pending means that the path names a package but nothing is in memory for it. Neither Get()
	// nor a find may start the loader, which is why both are asked before LoadSynchronous().
	EXPECT_TRUE(Soft.IsPending());
	EXPECT_EQ(Soft.Get(), nullptr);
	EXPECT_EQ(StaticFindObject(nullptr, nullptr, Path.ToString()), nullptr);
	UTestObject* Loaded = Soft.LoadSynchronous();
	ASSERT_TRUE(Loaded);
	EXPECT_EQ(Soft.Get(), Loaded);
	EXPECT_EQ(StaticLoadObject(UTestObject::StaticClass(), nullptr, Path.ToString()), Loaded);
	// Asking for the wrong class gives null, and the count checked next shows that it did not run
	// the loader a second time.
	EXPECT_EQ(StaticLoadObject(UGCProbe::StaticClass(), nullptr, Path.ToString()), nullptr);
	EXPECT_EQ(Loads, 1);
	// The loader refers to the local Loads and must be gone before the test returns.
	FAssetRegistry::UnregisterAsset(Path.ToString());
	Loaded->RemoveFromRoot();

	struct FEq
	{
		const char* A;
		const char* B;
		bool bEqual;
	};
	// The first row differs only in letter case, in the package name and the sub-path, and is
	// equal. The others differ in the asset name alone and in the sub-path alone.
	const FEq Cases[] = {
	    {"/Game/A.A:Sub.Part", "/game/a.A:sub.part", true},
	    {"/Game/A.A", "/Game/A.B", false},
	    {"/Game/A.A:X", "/Game/A.A:Y", false},
	};
	for (const FEq& Case : Cases)
		EXPECT_EQ(FSoftObjectPath(Case.A) == FSoftObjectPath(Case.B), Case.bEqual) << Case.A;
	EXPECT_EQ(FSoftObjectPath("/Game/A.A:Sub.Part").ToString(), FString("/Game/A.A:Sub.Part"));
	EXPECT_TRUE(FSoftClassPath().IsNull());
	EXPECT_TRUE(FSoftClassPath("").IsNull());
	const FSoftClassPath ClassPath(UTestChild::StaticClass());
	EXPECT_EQ(ClassPath.ToString(), FString("/Script/ObjectTests.TestChild"));
	EXPECT_EQ(ClassPath.TryLoadClass<UTestObject>(), UTestChild::StaticClass());
	EXPECT_EQ(ClassPath.TryLoadClass<UGCProbe>(), nullptr);
	EXPECT_EQ(TSoftClassPtr<UTestObject>(UTestChild::StaticClass()).Get(), UTestChild::StaticClass());
	EXPECT_EQ(TSoftClassPtr<UGCProbe>(UTestChild::StaticClass()).Get(), nullptr);

	TSubclassOf<UTestObject> Sub(UTestChild::StaticClass());
	EXPECT_EQ(Sub.Get(), UTestChild::StaticClass());
	// Any class can be assigned; the check against T happens on reading, so an unrelated class is
	// accepted here and then reads as null.
	Sub = UGCProbe::StaticClass();
	EXPECT_EQ(Sub.Get(), nullptr);
	EXPECT_EQ(TSubclassOf<UTestObject>().Get(), nullptr);
}

// A soft path made from an object has the parts its whole path parses to, letter for letter: objects in levels (whose
// level's parts are reused), names that end in spaces or quotes or hold separators, outers whose paths do not extend
// that way, and outers renamed, moved or replaced between two paths.
TEST_F(FObjectTest, SoftPathsOfObjectsAreTheirParsedPathNames)
{
	// Builds the path both ways, by parsing the full path name and directly from the object, and
	// compares part by part. Str() is used because names and sub-paths compare without regard to
	// case, which would hide a wrong letter.
	const auto ExpectParsed = [](const UObject* Object)
	{
		FSoftObjectPath Parsed;
		Parsed.SetPath(Object->GetPathName());
		const FSoftObjectPath Made(Object);
		EXPECT_EQ(Made.PackageName.ToString().Str(), Parsed.PackageName.ToString().Str())
		    << Object->GetPathName().Str();
		EXPECT_EQ(Made.AssetName.ToString().Str(), Parsed.AssetName.ToString().Str()) << Object->GetPathName().Str();
		EXPECT_EQ(Made.SubPathString.Str(), Parsed.SubPathString.Str()) << Object->GetPathName().Str();
	};
	// NewObject refuses a taken name, and both the name list and the outer list below contain
	// repeats, so existing objects are looked up first.
	const auto FindOrMake = [](UObject* Outer, const char* Name)
	{
		UObject* Found = StaticFindObjectFast(nullptr, Outer, Name);
		return Found ? Found : NewObject<UObject>(Outer, Name);
	};
	UPackage* Map = CreatePackage("/Game/Maps/Harbour");
	UObject* World = NewObject<UObject>(Map, "Harbour");
	UObject* Level = NewObject<UObject>(World, "PersistentLevel");
	UObject* Quoted = NewObject<UObject>(World, "It's");
	UObject* Loose = NewObject<UObject>(Map, "Loose");
	UObject* Inner = NewObject<UObject>(Loose, "Inner");
	UPackage* Spaced = CreatePackage(" Spaced");
	UObject* SpacedLevel = NewObject<UObject>(NewObject<UObject>(Spaced, "W"), "L");
	// Dots and colons inside a name make the parsed parts differ from the real outer chain, so the
	// direct way has to arrive at the same split as the parser. Crate_1 is listed twice to make
	// the path of an existing object again.
	const char* Names[] = {"Crate_1", "Crate_1",  "Door.Frame", "Hinge:Left", "Lamp ",
	                       "Sign'",   "\"Sign\"", " Lead",      "None"};
	// Level comes back at the end, after outers with other paths, so parts kept from one of those
	// would show. Five outers, nine names and two objects for each give 90 comparisons.
	for (UObject* Outer : {Level, Quoted, Inner, SpacedLevel, Level})
		for (const char* Name : Names)
		{
			UObject* Object = FindOrMake(Outer, Name);
			ASSERT_NE(Object, nullptr) << Name;
			ExpectParsed(Object);
			ExpectParsed(FindOrMake(Object, "Part"));
		}
	// Covers the short paths too: a package alone, then an object directly in a package, which has
	// no sub-path.
	for (UObject* Object : {static_cast<UObject*>(Map), World, Level, Loose, Inner})
		ExpectParsed(Object);

	// A path is made right before the first rename and after each change, so parts reused from an
	// earlier call would be out of date. First the level is renamed, then the world above it, then
	// the crate itself moves.
	UObject* Crate = StaticFindObjectFast(nullptr, Level, "Crate_1");
	ExpectParsed(Crate);
	ASSERT_TRUE(Level->Rename(TEXT("StreamedLevel")));
	ExpectParsed(Crate);
	ASSERT_TRUE(World->Rename(TEXT("Harbour 2 ")));
	ExpectParsed(Crate);
	// Quoted already holds a Crate_1 from the loop above, so this move also gives the crate a new
	// name.
	ASSERT_TRUE(Crate->Rename(nullptr, Quoted));
	ExpectParsed(Crate);
	ASSERT_TRUE(Crate->Rename(nullptr, Inner));
	ExpectParsed(Crate);
}

TEST_F(FObjectTest, ProcessEventRulesForCosmeticAndNetFunctions)
{
	int32 Runs = 0;
	FScriptClassBuilder B("/Game/Test/BP_Fx.BP_Fx_C", UObject::StaticClass());
	B.AddFunction<void()>(
	    "PlayFx", {}, [&](UObject*) { ++Runs; }, FUNC_BlueprintCosmetic);
	UObject* O = NewObject<UObject>(MakeOuter(), B.Build());
	CallFunctionByName(O, "PlayFx");
	EXPECT_EQ(Runs, 1);
	// Answers true for any object, as on a dedicated server. The cosmetic function must then be
	// skipped, so Runs stays at 1.
	UE::Object::SetDedicatedServerQuery([](const UObject*) { return true; });
	CallFunctionByName(O, "PlayFx");
	UE::Object::SetDedicatedServerQuery(nullptr);
	EXPECT_EQ(Runs, 1);
	// Calling a function that does not exist has to return quietly.
	CallFunctionByName(O, "Missing");
}

TEST_F(FObjectTest, NetFunctionsRouteThroughTheCallspace)
{
	int32 LocalRuns = 0;
	FScriptClassBuilder B("/Game/Test/BP_Net.BP_Net_C", UNetProbe::StaticClass());
	B.AddFunction<void(int32)>(
	    "ServerMove", {"X"}, [&](UObject*, int32) { ++LocalRuns; }, FUNC_Net | FUNC_NetServer | FUNC_NetReliable);
	UNetProbe* O = NewObject<UNetProbe>(MakeOuter(), B.Build());
	struct FCase
	{
		int32 Callspace;
		int32 Local;
		int32 Remote;
	};
	// The callspace is a set of bits: Local runs the body here, Remote sends the call, both
	// together do both, and Absorbed does neither.
	const FCase Cases[] = {
	    {FunctionCallspace::Local, 1, 0},
	    {FunctionCallspace::Remote, 0, 1},
	    {FunctionCallspace::Absorbed, 0, 0},
	    {FunctionCallspace::Local | FunctionCallspace::Remote, 1, 1},
	};
	for (const FCase& Case : Cases)
	{
		// Both counters start from zero in each case, so the expected numbers are per call and not
		// running totals.
		LocalRuns = 0;
		O->RemoteCalls = 0;
		O->Callspace = Case.Callspace;
		CallFunctionByName(O, "ServerMove", 3);
		EXPECT_EQ(LocalRuns, Case.Local) << Case.Callspace;
		EXPECT_EQ(O->RemoteCalls, Case.Remote) << Case.Callspace;
	}
}

TEST_F(FObjectTest, DefaultSerializeGoesThroughTheInstalledHook)
{
	// Static so that the hook can write to it without capturing anything.
	static UObject* Seen = nullptr;
	const UObject::FSerializeHook Installed =
	    UObject::SetSerializeHook([](UObject* Object, FArchive&) { Seen = Object; });
	UTestObject* O = NewObject<UTestObject>(MakeOuter());
	FArchive Ar;
	O->Serialize(Ar);
	O->Serialize(FStructuredArchiveRecord{Ar});
	UObject::SetSerializeHook(Installed);
	EXPECT_EQ(Seen, O);
}

TEST_F(FObjectTest, NativeDefaultSubobjectsFollowTheirTemplates)
{
	UTestOwner* Default = GetMutableDefault<UTestOwner>();
	ASSERT_TRUE(Default->Component);
	EXPECT_TRUE(Default->Component->IsTemplate());
	EXPECT_EQ(UTestOwner::StaticClass()->FindTemplateByName("Component"), Default->Component);
	// Changes the template before the owner is made, since values are copied at creation. The new
	// component then has 8 but is an object of its own.
	Default->Component->Inner.Value = 8;

	// Rooted because the collection further down must not take the owner.
	UTestOwner* Owner = NewRooted<UTestOwner>();
	ASSERT_TRUE(Owner->Component);
	EXPECT_NE(Owner->Component, Default->Component);
	EXPECT_EQ(Owner->Component->GetOuter(), Owner);
	EXPECT_EQ(Owner->Component->GetArchetype(), Default->Component);
	EXPECT_EQ(Owner->Component->Inner.Value, 8) << "values come from the template sub-object";
	EXPECT_TRUE(Owner->Component->HasAnyFlags(RF_DefaultSubObject));
	EXPECT_FALSE(Owner->Component->IsTemplate());

	// An owner made from another owner as template copies that owner's component values.
	Owner->Component->Inner.Value = 21;
	// Here the component values come from the given owner and not from the class default: 21
	// instead of 8. The component itself is still a new one, under the new owner.
	UTestOwner* FromTemplate =
	    NewObject<UTestOwner>(MakeOuter(), UTestOwner::StaticClass(), NAME_None, RF_NoFlags, Owner);
	ASSERT_TRUE(FromTemplate);
	EXPECT_EQ(FromTemplate->Component->GetOuter(), FromTemplate);
	EXPECT_EQ(FromTemplate->Component->Inner.Value, 21);

	// A weak reference keeps nothing alive, so if it is still valid after the collection, the
	// component was held by something else.
	FWeakObjectPtr Weak(Owner->Component);
	CollectGarbage();
	EXPECT_TRUE(Weak.IsValid()) << "kept by the owner's member";
	EXPECT_TRUE(FWeakObjectPtr(Default->Component).IsValid()) << "templates live as long as their class";
	// The default object is shared by the whole process, so the changed value is set back.
	Default->Component->Inner.Value = 0;
}

namespace
{
// A native subclass whose constructor changes members it inherits.
class UTestNativeDefaults : public UTestObject
{
	DECLARE_CLASS(UTestNativeDefaults, UTestObject)
	UTestNativeDefaults()
	{
		// These members belong to the parent class, whose defaults must not be copied over them
		// when an object of this class is set up.
		IntValue = 42;
		Ints = {1, 2};
	}
};
} // namespace
IMPLEMENT_CLASS(UTestNativeDefaults, ObjectTests)

TEST(NativeDefaultsTest, InheritedMembersSetByANativeConstructorSurvive)
{
	const UTestNativeDefaults* Default = GetDefault<UTestNativeDefaults>();
	EXPECT_EQ(Default->IntValue, 42);
	EXPECT_EQ(Default->Ints, (TArray<int32>{1, 2}));
	// This test runs without the fixture and its MakeOuter(), so the transient package serves as
	// the outer.
	UTestNativeDefaults* Object = NewObject<UTestNativeDefaults>(GetTransientPackage());
	EXPECT_EQ(Object->IntValue, 42);
	EXPECT_EQ(Object->Ints, (TArray<int32>{1, 2}));
	// A script class on top still takes its inherited members from the native defaults.
	UClass* Script =
	    TScriptClassBuilder<>("/Game/Tests/BP_NativeDefaults.BP_NativeDefaults_C", UTestNativeDefaults::StaticClass())
	        .Build();
	// The cast holds because Script derives from the native class, so each of its instances
	// contains that native part.
	UTestNativeDefaults* FromScript =
	    static_cast<UTestNativeDefaults*>(NewObject<UObject>(GetTransientPackage(), Script));
	EXPECT_EQ(FromScript->IntValue, 42);
}
