// Text graph properties and their Blueprint functions: turning objects into text, evaluating a property (also
// through process-event on the library), and a node instance's text evaluated when its state starts.
#include "SMExtendedGraphPropertyHelpers.h"
#include "SMState.h"
#include "SMStateInstance.h"
#include "SMTestSupport/SMGraphBuilder.h"
#include "UObject/FunctionCall.h"
#include "UObject/ScriptClassBuilder.h"

#include <gtest/gtest.h>

// An object with functions of every parameter shape ObjectToText may meet.
class UTextSource : public UObject
{
	DECLARE_CLASS(UTextSource, UObject)
	static void RegisterReflection(TClassBuilder<UTextSource>& B)
	{
		// Describe and Title are the two accepted shapes, a text written through a reference and a
		// text returned. The functions registered after them each break one condition of
		// ObjectToText.
		B.Function("Describe", &UTextSource::Describe, FUNC_BlueprintCallable, {"Out"});
		B.Function("Title", &UTextSource::Title);
		B.Function("Two", &UTextSource::Two, FUNC_BlueprintCallable, {"A", "B"});
		B.Function("TakesText", &UTextSource::TakesText, FUNC_BlueprintCallable, {"In"});
		B.Function("IntOut", &UTextSource::IntOut, FUNC_BlueprintCallable, {"Out"});
		B.Function("ObjectOut", &UTextSource::ObjectOut, FUNC_BlueprintCallable, {"Out"});
		B.Function("StructOut", &UTextSource::StructOut, FUNC_BlueprintCallable, {"Out"});
	}
	void Describe(FText& Out) const { Out = FText::FromString("described"); }
	FText Title() const { return FText::FromString("titled"); }
	void Two(FText& A, FText& B) const { A = B = FText::FromString("two"); }
	// The parameter has the right type and size, so only its being an input can get it rejected.
	void TakesText(const FText& In) const {}
	void IntOut(int32& Out) const { Out = 7; }
	void ObjectOut(UObject*& Out) const { Out = const_cast<UTextSource*>(this); }
	void StructOut(FGuid& Out) const { Out = FGuid(1, 2, 3, 4); }
};
IMPLEMENT_CLASS(UTextSource, SMExtendedRuntimeTests)

namespace
{
// Lets the expectations compare against plain string literals, and makes a failure print readable
// text.
FString Text(const FText& Value)
{
	return Value.ToString();
}
} // namespace

// Source is the outer of the objects the tests create and the context of their state machines.
// Rooting it keeps it from being garbage collected during a test, and TearDown removes the root so
// it can be collected later.
class FSMText : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Source = NewObject<UTextSource>(GetTransientPackage());
		Source->AddToRoot();
	}
	void TearDown() override { Source->RemoveFromRoot(); }
	UTextSource* Source = nullptr;
};

TEST_F(FSMText, ObjectToTextAcceptsOnlyOneTextOutParameter)
{
	// The test's own name goes into the generated class path, giving /Game/Text/X.X_C for a test
	// named X, so that classes built by differently named tests do not collide.
	const FString Name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
	TScriptClassBuilder<UBlueprintGeneratedClass> Script(FString::Printf("/Game/Text/%s.%s_C", *Name, *Name),
	                                                     UTextSource::StaticClass());
	// A text passed by value fills the block exactly as an out text would, so this function passes
	// the count and type checks and is turned away by its flags alone.
	Script.AddFunction<void(FText)>("ScriptNoOut", {"In"}, [](UObject*, FText) {});
	Script.AddFunction<void(FText&)>("ScriptOut", {"Out"},
	                                 [](UObject*, FText& Out) { Out = FText::FromString("scripted"); });
	UObject* Scripted = NewObject<UObject>(Source, Script.Build());
	struct FCase
	{
		const char* Name;
		UObject* Object;
		FName Function;
		const char* Expected;
	};
	// The first three rows are accepted. TwoParameters fails the parameter count, ScriptWithoutOut
	// and TextInput fail the flag check, and the int, object and struct rows fail the cast to a
	// text property. The last two never find a function.
	const FCase Cases[] = {
	    {"TextOut", Source, "Describe", "described"},
	    {"TextReturn", Source, "Title", "titled"},
	    {"ScriptTextOut", Scripted, "ScriptOut", "scripted"},
	    {"TwoParameters", Source, "Two", ""},
	    {"ScriptWithoutOut", Scripted, "ScriptNoOut", ""},
	    {"TextInput", Source, "TakesText", ""},
	    {"IntOut", Source, "IntOut", ""},
	    {"ObjectOut", Source, "ObjectOut", ""},
	    {"StructOut", Source, "StructOut", ""},
	    {"NullObject", nullptr, "Describe", ""},
	    {"Unknown", Source, "Nope", ""},
	};
	for (const FCase& Case : Cases)
		EXPECT_EQ(Text(USMExtendedGraphPropertyHelpers::ObjectToText(Case.Object, Case.Function)), Case.Expected)
		    << Case.Name;
	// Reachable by name on the library's class defaults, the way a compiled graph calls it.
	UObject* Library = USMExtendedGraphPropertyHelpers::StaticClass()->GetDefaultObject();
	// The arguments are given as exactly UObject* and FName, the parameter types of ObjectToText,
	// which is why Source is cast up from its own class.
	EXPECT_EQ(Text(CallFunctionByName<FText>(Library, "ObjectToText", static_cast<UObject*>(Source), FName("Title"))),
	          "titled");
}

// Runs each arrangement twice, by a direct call and by name, and expects the same text from both.
// The property may keep its own text, take a linked one, or take what a bound graph produces. The
// second half checks how links between properties are made from GUIDs.
TEST_F(FSMText, BreakingAPropertyEvaluatesItAndCopiesItsText)
{
	FSMGraphBuilder B("TextBreak");
	B.State("A");
	// The graph writes to the instance's Linked property, not to the property being evaluated. The
	// bound case therefore reads "described" only if the graph runs before the linked result is
	// copied.
	B.Function("BuildText",
	           [S = Source](USMInstance* Self)
	           {
		           auto* Target = FSMGraphBuilder::FindByName<FSMTextGraphProperty_Runtime>(Self, "Linked");
		           Target->Result = USMExtendedGraphPropertyHelpers::ObjectToText(S, "Describe");
	           });
	B.InstanceGraphProperty<FSMTextGraphProperty_Runtime>("Linked", FGuid(1, 1, 1, 1));
	USMInstance* I = NewObject<USMInstance>(Source, B.Build());
	I->Initialize(Source);
	auto* Linked = FSMGraphBuilder::FindByName<FSMTextGraphProperty_Runtime>(I, "Linked");
	Linked->Result = FText::FromString("linked");
	FSMExposedFunctionContainer Graph;
	Graph.ExposedFunctionHandlers.Add({"BuildText", ESMExposedFunctionExecutionType::SM_Graph});
	FSMExposedFunctionHandler::BindFunctions(Graph.ExposedFunctionHandlers, I, nullptr);
	FSMState Owner;
	Owner.OwningInstance = I;
	// Its result type differs from the text type, so linking to it has to leave the evaluated
	// property's text alone.
	FSMGraphProperty_Runtime NoResult;

	struct FCase
	{
		const char* Name;
		std::function<void(FSMTextGraphProperty&)> Arrange;
		const char* Expected;
	};
	const FCase Cases[] = {
	    {"Unbound", [](FSMTextGraphProperty&) {}, "current"},
	    {"Linked", [Linked](FSMTextGraphProperty& P) { P.LinkedProperty = Linked; }, "linked"},
	    {"BoundToAGraph",
	     [&](FSMTextGraphProperty& P)
	     {
		     P.BoundFunctions = &Graph;
		     P.OwnerNode = &Owner;
		     P.LinkedProperty = Linked;
	     },
	     "described"},
	    {"LinkedToAnotherType", [&](FSMTextGraphProperty& P) { P.LinkedProperty = &NoResult; }, "current"},
	};
	UObject* Library = USMExtendedGraphPropertyHelpers::StaticClass()->GetDefaultObject();
	for (const FCase& Case : Cases)
		for (const bool bByName : {false, true})
		{
			// The bound case overwrites this text with "described". Without the reset, its second
			// pass, by name, would read that leftover and succeed even if the graph had not run.
			Linked->Result = FText::FromString("linked");
			FSMTextGraphProperty P;
			// A non-empty start value tells an untouched result, "current", from one that was
			// wrongly cleared.
			P.Result = FText::FromString("current");
			Case.Arrange(P);
			FText Result;
			if (bByName)
				CallFunctionByName(Library, "BreakTextGraphProperty", std::as_const(P), Result);
			else
				USMExtendedGraphPropertyHelpers::BreakTextGraphProperty(P, Result);
			EXPECT_EQ(Text(Result), Case.Expected) << Case.Name << (bByName ? " by name" : "");
		}
	EXPECT_TRUE(USMExtendedGraphPropertyHelpers::EvaluateTextGraphProperty(nullptr).IsEmpty()) << "no property";

	// The two text forms link to each other; another result type is never linked.
	FSMTextGraphProperty Member;
	Member.OwnerGuid = FGuid(1, 1, 1, 1);
	FSMState Node;
	Node.OwningInstance = I;
	UClass* Holder = FSMGraphBuilder::MakeNodeClass(
	    "TextHolder", USMStateInstance::StaticClass(), nullptr,
	    [](FSMGraphBuilder::FNodeClassBuilder& C)
	    {
		    // The last GUID of each member is the key looked up among the instance's properties:
		    // Text asks for 1,1,1,1 and finds Linked, while Other asks for 4,4,4,4 and finds
		    // Foreign. Other's link stays null because of the result type, not because its key is
		    // absent.
		    FSMGraphBuilder::GraphPropertyMember<FSMTextGraphProperty>(C, "Text", FGuid(2, 2, 2, 2), FGuid(1, 1, 1, 1));
		    FSMGraphBuilder::GraphPropertyMember<FSMTextGraphProperty>(C, "Other", FGuid(3, 3, 3, 3),
		                                                               FGuid(4, 4, 4, 4));
	    });
	UObject* Object = NewObject<UObject>(I, Holder);
	FSMGraphProperty_Runtime Foreign;
	TMap<FGuid, FSMGraphProperty_Base_Runtime*> InstanceProperties;
	InstanceProperties.Add(FGuid(1, 1, 1, 1), Linked);
	InstanceProperties.Add(FGuid(4, 4, 4, 4), &Foreign);
	Node.BindTemplateGraphProperties(Object, InstanceProperties);
	EXPECT_EQ(FSMGraphBuilder::FindByName<FSMTextGraphProperty>(Object, "Text")->LinkedProperty, Linked);
	EXPECT_EQ(FSMGraphBuilder::FindByName<FSMTextGraphProperty>(Object, "Other")->LinkedProperty, nullptr);
	I->Shutdown();
}

// The state's graph handler fills a text property on the node instance that belongs to the state.
// Checking the text both before and after Start pins the evaluation to the start of the state
// rather than to Initialize.
TEST_F(FSMText, ANodeInstancesTextIsEvaluatedWhenItsStateStarts)
{
	UClass* NodeClass = FSMGraphBuilder::MakeNodeClass(
	    "StatusNode", USMStateInstance::StaticClass(), nullptr,
	    [](FSMGraphBuilder::FNodeClassBuilder& C)
	    { FSMGraphBuilder::GraphPropertyMember<FSMTextGraphProperty>(C, "Status", FGuid(7, 0, 0, 1), FGuid()); });
	FSMGraphBuilder B("TextStates");
	const auto A = B.State("A");
	B.NodeClass(A, NodeClass);
	// Two GUIDs hold this setup together: 7,0,0,9 identifies the template and 7,0,0,1 the Status
	// property declared above. TemplateGraphProperty pairs them, and the handler is registered
	// under the property's GUID, so a change to either has to be made everywhere.
	B.Template("TA", NodeClass, [](UObject* T) { static_cast<USMNodeInstance*>(T)->TemplateGuid = FGuid(7, 0, 0, 9); });
	// This has to be the name under which the template was added, or the state has no template to
	// make its node instance from.
	B.Configure(A, [](FSMNode_Base& N) { N.TemplateName = "TA"; });
	B.TemplateGraphProperty(A, FGuid(7, 0, 0, 9), FGuid(7, 0, 0, 1));
	// The handler captures the state's property name, not a pointer, because the state it needs
	// belongs to whichever instance runs it and does not exist yet.
	const FName Property = B.GetPropertyName(A);
	B.GraphPropertyHandler(A, FGuid(7, 0, 0, 1),
	                       [Property](USMInstance* Self)
	                       {
		                       // Goes from the running instance to its state, then to that state's
		                       // node instance, and writes Status there. The text comes from the
		                       // context object, which is Source, so Title gives "titled".
		                       USMNodeInstance* Node =
		                           FSMGraphBuilder::FindByName<FSMState>(Self, Property)->NodeInstance;
		                       FSMGraphBuilder::FindByName<FSMTextGraphProperty>(Node, "Status")->Result =
		                           USMExtendedGraphPropertyHelpers::ObjectToText(Self->GetContext(), "Title");
	                       });
	USMInstance* I = NewObject<USMInstance>(Source, B.Build());
	I->Initialize(Source);
	// The node instance already exists after Initialize, so Status can be looked up once here and
	// read again after Start.
	USMNodeInstance* Node = B.Find<FSMState>(I, A)->NodeInstance;
	ASSERT_TRUE(Node);
	FSMTextGraphProperty* Status = FSMGraphBuilder::FindByName<FSMTextGraphProperty>(Node, "Status");
	EXPECT_TRUE(Status->Result.IsEmpty());
	I->Start();
	EXPECT_TRUE(B.Find<FSMState>(I, A)->IsActive());
	EXPECT_EQ(Text(Status->Result), "titled");
	I->Shutdown();
}
