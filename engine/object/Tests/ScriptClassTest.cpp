/*
 * Builds classes at run time on top of a compiled or another built class and checks that they
 * behave as compiled ones do: lookup by path, defaults, default sub-objects, functions, interfaces
 * and inheritance. Three of the tests start from the class that BuildScriptClass makes, and the
 * others fill a builder themselves. Members and functions go into the builder, Build() comes last,
 * and instances are made from the class it returns. Members added this way have no C++ field, so
 * the tests reach them through the FProperty found by name, with the type given to AddProperty.
 */
#include "TestTypes.h"

#include "UObject/ScriptClassBuilder.h"

namespace
{
// A plug-in's own class-of-classes, with an extra field and its own purge.
class UTestGeneratedClass : public UBlueprintGeneratedClass
{
	DECLARE_CLASS(UTestGeneratedClass, UBlueprintGeneratedClass)
	FGuid RootGuid;
	// Lets a test see that a purge asked of the class reached this override; the rebuild test
	// takes it from 0 to 1.
	int32 Purges = 0;
	void PurgeClass(bool bRecompilingOnLoad) override
	{
		// The base purge runs first, so the count goes up only after the class has been emptied.
		Super::PurgeClass(bRecompilingOnLoad);
		++Purges;
	}
};
} // namespace
IMPLEMENT_CLASS(UTestGeneratedClass, ObjectTests)

namespace
{
// Returns a finished class at Path with five members, two overridden events, a new function and an
// interface. Each call makes a new class object, so a second call with the same path takes over
// lookups by that path.
UTestGeneratedClass* BuildScriptClass(const FString& Path)
{
	TScriptClassBuilder<UTestGeneratedClass> B(Path, UTestObject::StaticClass());
	// The template argument fixes the member's type, and code that reads the value back has to
	// name the same type: int32 for Health, FString for Title.
	B.AddProperty<int32>("Health", CPF_SaveGame | CPF_BlueprintVisible);
	B.AddProperty<FString>("Title");
	B.AddProperty<TArray<FTestInner>>("Nodes");
	B.AddProperty<UObject*>("Part", CPF_InstancedReference);
	B.AddProperty<TMap<FName, int32>>("Counts");
	// New instances start with Health at 100 and Title at "Knight". The child class in a later
	// test replaces the first and inherits the second.
	B.SetDefault<int32>("Health", 100);
	B.SetDefault<FString>("Title", FString("Knight"));
	B.SetDefault<int32>("IntValue", 11); // a native member's default
	// The sub-object and the member that refers to it are both called Part. The lambda runs on the
	// template held by the class, not on the parts of the instances.
	B.AddDefaultSubobject("Part", UGCProbe::StaticClass(), "Part",
	                      [](UObject* Template) { static_cast<UGCProbe*>(Template)->PostInitValue = 5; });
	// Overrides the native event.
	B.AddFunction<FString(int32)>("Ping", {"N"},
	                              [](UObject* Self, int32 N) { return FString::Printf("script %d", N); });
	// Implements the implementable event.
	B.AddFunction<bool(int32)>("CanAct", {"Level"}, [](UObject*, int32 Level) { return Level > 2; });
	// A new function with out parameters.
	B.AddFunction<int32(const FString&, TArray<UObject*>&, FString&)>(
	    "Collect", {"Prefix", "OutParts", "OutLabel"},
	    [](UObject* Self, const FString& Prefix, TArray<UObject*>& OutParts, FString& OutLabel)
	    {
		    // The array belongs to the caller: an empty one comes back with one entry, which makes
		    // the return value 1.
		    OutParts.Add(Self);
		    OutLabel = Prefix + Self->GetName();
		    return OutParts.Num();
	    });
	// This marks the class as implementing the interface but gives its objects no C++ base, so
	// GetScore below is found by name.
	B.AddInterface<ITestInterface>();
	B.AddFunction<int32()>("GetScore", {}, [](UObject*) { return 7; });
	B.GetClass()->ReplicatedProperties.Add({"Health", 0, "OnRep_Health"});
	// RootGuid is a field of UTestGeneratedClass, and can be set here because the builder is
	// instantiated for that type.
	B.GetClass()->RootGuid = FGuid(1, 2, 3, 4);
	return B.Build();
}
} // namespace

TEST_F(FObjectTest, ScriptClassOnANativeParent)
{
	UTestGeneratedClass* Class = BuildScriptClass("/Game/Test/BP_Knight.BP_Knight_C");
	ASSERT_TRUE(Class);
	EXPECT_TRUE(Class->IsBlueprintGenerated());
	EXPECT_TRUE(Class->IsChildOf(UTestObject::StaticClass()));
	EXPECT_EQ(Class->GetPathName(), FString("/Game/Test/BP_Knight.BP_Knight_C"));
	EXPECT_EQ(Class->GetDefaultObject()->GetName(), FString("Default__BP_Knight_C"));
	// The script members need room beyond the native object, so the size must exceed the C++
	// sizeof.
	EXPECT_GT(Class->GetPropertiesSize(), int32(sizeof(UTestObject)));
	EXPECT_EQ(StaticLoadClass(UTestObject::StaticClass(), nullptr, "/Game/Test/BP_Knight.BP_Knight_C"), Class);
	// The first argument filters the result: a class does exist at this path, but it is not a
	// child of UGCProbe, so the answer is null.
	EXPECT_EQ(StaticLoadClass(UGCProbe::StaticClass(), nullptr, "/Game/Test/BP_Knight.BP_Knight_C"), nullptr);

	UObject* Outer = MakeOuter();
	// The C++ type is the native parent while the class argument is the script class. The pointer
	// gives access to native members; Health, Title and Part go through properties.
	UTestObject* Knight = NewObject<UTestObject>(Outer, Class, "Knight");
	ASSERT_TRUE(Knight);
	FProperty* Health = Class->FindPropertyByName("Health");
	EXPECT_EQ(*Health->GetValuePtr_InContainer<int32>(Knight), 100);
	EXPECT_EQ(*Class->FindPropertyByName("Title")->GetValuePtr_InContainer<FString>(Knight), FString("Knight"));
	// A default set on the script class for a native member shows up in the plain C++ field.
	EXPECT_EQ(Knight->IntValue, 11);

	// Its own copy of the default sub-object, referenced by the member.
	UObject* Part = *Class->FindPropertyByName("Part")->GetValuePtr_InContainer<UObject*>(Knight);
	ASSERT_TRUE(Part);
	EXPECT_EQ(Part->GetOuter(), Knight);
	EXPECT_EQ(Part->GetFName(), FName("Part"));
	// The archetype is the class's template, so the part is a separate object modelled on it.
	EXPECT_EQ(Part->GetArchetype(), Class->FindTemplateByName("Part"));
	// The template holds 5 from the builder's lambda, yet the instance's part holds 1. A native
	// field changed on a template must not be expected in the instances.
	EXPECT_EQ(static_cast<UGCProbe*>(Part)->PostInitValue, 1) << "native members keep constructor values";
	EXPECT_TRUE(Class->FindTemplateByName("Part")->IsTemplate());
	EXPECT_FALSE(Part->IsTemplate());
	EXPECT_EQ(Class->FindTemplateByName(NAME_None), nullptr);

	// Functions by name through process-event: parameters, return value, out parameters.
	EXPECT_EQ(Knight->Ping(3), FString("script 3"));
	// An object of the native parent still runs the native body, so the override belongs to the
	// script class alone.
	EXPECT_EQ(NewObject<UTestObject>(Outer)->Ping(3), FString("native 3"));
	EXPECT_TRUE(Knight->CanAct(3));
	EXPECT_FALSE(Knight->CanAct(1));
	// Level 9 would pass the script body's test for more than 2, so false shows that no body ran
	// for the native class.
	EXPECT_FALSE(NewObject<UTestObject>(Outer)->CanAct(9)) << "an unimplemented event returns the default";
	TArray<UObject*> Parts;
	FString Label;
	// Parts and Label are the caller's variables and are filled in place; the result 1 is the
	// length of Parts after the call.
	EXPECT_EQ(CallFunctionByName<int32>(Knight, "Collect", FString("k:"), Parts, Label), 1);
	EXPECT_EQ(Parts, TArray<UObject*>({Knight}));
	EXPECT_EQ(Label, FString("k:Knight"));
	// Add and Fill come from the native parent, and are called by name on a script instance in the
	// same way.
	EXPECT_EQ(CallFunctionByName<int32>(Knight, "Add", 2, 5), 7);
	TArray<int32> Filled;
	CallFunctionByName(Knight, "Fill", Filled, 3);
	EXPECT_EQ(Filled, TArray<int32>({0, 10, 20}));
	UFunction* Collect = Knight->FindFunction("Collect");
	EXPECT_TRUE(Collect->HasAnyFunctionFlags(FUNC_HasOutParms));
	EXPECT_EQ(Collect->GetReturnProperty()->GetFName(), FName("ReturnValue"));
	// The flag says whether parents are searched. Without it an inherited function is not found;
	// with it the parent's own UFunction object comes back, not a copy.
	EXPECT_EQ(Class->FindFunctionByName("Add", false), nullptr);
	EXPECT_EQ(Class->FindFunctionByName("Add", true), UTestObject::StaticClass()->FindFunctionByName("Add"));

	// The interface is implemented by the script class only.
	EXPECT_TRUE(Class->ImplementsInterface(UTestInterface::StaticClass()));
	// The cast needs a C++ base, so it gives null even though ImplementsInterface is true. Code
	// that wants to reach such classes must call by event name, as the next line does.
	EXPECT_EQ(Cast<ITestInterface>(Knight), nullptr);
	EXPECT_EQ(ExecuteInterfaceEvent<int32>(Knight, "GetScore", &ITestInterface::GetScore_Implementation), 7);

	TArray<const UBlueprintGeneratedClass*> Hierarchy;
	// Native classes are not listed, so UTestObject does not count and the length is 1.
	EXPECT_TRUE(UBlueprintGeneratedClass::GetGeneratedClassesHierarchy(Class, Hierarchy));
	EXPECT_EQ(Hierarchy.Num(), 1);
	// The array still holds the entry from the call above; for a native class the function returns
	// false and leaves it empty.
	EXPECT_FALSE(UBlueprintGeneratedClass::GetGeneratedClassesHierarchy(UTestObject::StaticClass(), Hierarchy));
	EXPECT_TRUE(Hierarchy.IsEmpty());
	EXPECT_EQ(Class->ReplicatedProperties.Num(), 1);
}

TEST_F(FObjectTest, ChildScriptClassInheritsMembersAndDefaults)
{
	UTestGeneratedClass* Parent = BuildScriptClass("/Game/Test/BP_Base.BP_Base_C");
	FScriptClassBuilder B("/Game/Test/BP_Derived.BP_Derived_C", Parent);
	B.AddProperty<double>("Speed");
	B.SetDefault<double>("Speed", 2.5);
	// Health is declared by the parent. The child adds no second member, it only changes the
	// default from 100 to 50.
	B.SetDefault<int32>("Health", 50);
	UClass* Child = B.Build();

	UTestObject* O = NewObject<UTestObject>(MakeOuter(), Child);
	ASSERT_TRUE(O);
	EXPECT_EQ(*Child->FindPropertyByName("Health")->GetValuePtr_InContainer<int32>(O), 50);
	EXPECT_EQ(*Child->FindPropertyByName("Title")->GetValuePtr_InContainer<FString>(O), FString("Knight"));
	EXPECT_EQ(*Child->FindPropertyByName("Speed")->GetValuePtr_InContainer<double>(O), 2.5);
	EXPECT_EQ(O->Ping(1), FString("script 1"));
	// The child's own member starts at or after the end of the parent's layout, so it cannot
	// overlap an inherited one.
	EXPECT_GE(Child->FindPropertyByName("Speed")->GetOffset(), Parent->GetPropertiesSize());
	// The template belongs to the parent class, but an instance of the child still gets a part of
	// its own.
	UObject* Part = *Child->FindPropertyByName("Part")->GetValuePtr_InContainer<UObject*>(O);
	ASSERT_TRUE(Part);
	EXPECT_EQ(Part->GetOuter(), O);

	TArray<const UBlueprintGeneratedClass*> Hierarchy;
	EXPECT_TRUE(UBlueprintGeneratedClass::GetGeneratedClassesHierarchy(Child, Hierarchy));
	ASSERT_EQ(Hierarchy.Num(), 2);
	// The order runs from the class asked about up towards its base.
	EXPECT_EQ(Hierarchy[0], Child);
	EXPECT_EQ(Hierarchy[1], Parent);
	TArray<FString> Names;
	// ExcludeSuper leaves the members the child declares itself. Health, Title and Part were found
	// through the child above but are not listed here.
	for (FProperty* P : TFieldRange<FProperty>(Child, EFieldIteratorFlags::ExcludeSuper))
		Names.Add(P->GetName());
	EXPECT_EQ(Names, TArray<FString>({"Speed"}));
}

TEST_F(FObjectTest, ScriptClassWithTenThousandStructMembers)
{
	FScriptClassBuilder B("/Game/Test/BP_Huge.BP_Huge_C", UObject::StaticClass());
	for (int32 I = 0; I < 10000; ++I)
		B.AddProperty<FTestInner>(FName(FString::Printf("Node%d", I)));
	UClass* Class = B.Build();
	UObject* A = NewObject<UObject>(MakeOuter(), Class);
	ASSERT_TRUE(A);
	FProperty* Last = Class->FindPropertyByName("Node9999");
	ASSERT_TRUE(Last);
	// The 7 comes from the struct's own initialisation; memory that was merely zeroed would not
	// hold it.
	EXPECT_EQ(Last->ContainerPtrToValuePtr<FTestInner>(A)->NativeOnly, 7) << "script struct members are constructed";
	// A write at the last member also relies on the instance having the full size of the script
	// class and not just that of UObject.
	Last->ContainerPtrToValuePtr<FTestInner>(A)->Ref = A;
	// The list has one entry for each of the 10000 struct members, since each holds a reference in
	// Ref.
	EXPECT_EQ(Class->GetReferenceProperties().Num(), 10000);
}

TEST_F(FObjectTest, RebuildingAClassAtThePathReplacesIt)
{
	UTestGeneratedClass* First = BuildScriptClass("/Game/Test/BP_Again.BP_Again_C");
	UTestObject* Old = NewObject<UTestObject>(MakeOuter(), First);
	UTestGeneratedClass* Second = BuildScriptClass("/Game/Test/BP_Again.BP_Again_C");
	EXPECT_NE(First, Second);
	EXPECT_EQ(StaticLoadClass(UObject::StaticClass(), nullptr, "/Game/Test/BP_Again.BP_Again_C"), Second);
	// An existing instance is not moved to the new class; it keeps the old one, whose functions go
	// on working.
	EXPECT_EQ(Old->GetClass(), First);
	EXPECT_EQ(Old->Ping(2), FString("script 2"));
	// A purge leaves the class without its members, so it is done on Second, which has no
	// instances here.
	Second->PurgeClass(false);
	EXPECT_EQ(Second->Purges, 1);
	EXPECT_EQ(Second->FindPropertyByName("Health"), nullptr);
}

TEST_F(FObjectTest, ANativeBodyRunsThroughEveryCallerAndAnotherBodyReplacesIt)
{
	struct FCounter
	{
		int32 Step = 3;
	};
	// Shared ownership lets the function hold the data too. The thunk sees it as const void*, so
	// the type stored here and the cast inside the thunk must stay the same.
	auto Data = std::make_shared<FCounter>();
	FScriptClassBuilder B("/Game/Test/BP_Thunk.BP_Thunk_C", UTestObject::StaticClass());
	// The empty body only gives the function its signature; SetNativeBody below puts the thunk in
	// its place.
	UFunction* Function = B.AddFunction<void()>("Bump", {}, [](UObject*) {});
	// The lambda captures nothing, so it can be a plain function pointer that is compared and
	// called directly; its state comes in through D.
	const FNativeThunk Thunk = [](UObject* Self, void*, const void* D)
	{ static_cast<UTestObject*>(Self)->IntValue += static_cast<const FCounter*>(D)->Step; };
	Function->SetNativeBody(Thunk, Data);
	UClass* Class = B.Build();
	UTestObject* A = NewObject<UTestObject>(MakeOuter(), Class);
	const int32 Start = A->IntValue;
	EXPECT_EQ(Function->GetNativeThunk(), Thunk);
	EXPECT_EQ(Function->GetNativeData(), Data.get());
	Function->Invoke(A, nullptr);
	A->ProcessEvent(Function, nullptr);
	Function->GetNativeThunk()(A, nullptr, Function->GetNativeData());
	// The three ways of calling, Invoke, ProcessEvent and the bare thunk, add Step once each: 3 *
	// 3 = 9.
	EXPECT_EQ(A->IntValue, Start + 9);
	// Drops the test's own reference before the fourth call, which must still read Step and bring
	// the total to 12.
	Data.reset();
	Function->Invoke(A, nullptr);
	EXPECT_EQ(A->IntValue, Start + 12) << "the function keeps the thunk's data alive";
	// An ordinary body removes the thunk, so code that calls through GetNativeThunk has to check
	// it for null each time.
	Function->SetBody([](UObject* Self, void*) { static_cast<UTestObject*>(Self)->IntValue = 0; });
	EXPECT_EQ(Function->GetNativeThunk(), nullptr);
	Function->Invoke(A, nullptr);
	EXPECT_EQ(A->IntValue, 0);
}
