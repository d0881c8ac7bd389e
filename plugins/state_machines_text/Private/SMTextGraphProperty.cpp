/*
 * Stores and evaluates graph properties whose result is an FText. Evaluating one runs Execute on
 * the property itself and then reads its Result. ObjectToText supplies such texts by calling a
 * function on an object, after checking that the function's parameter block is exactly one FText.
 * Both property forms take their type from the same ResultType pointer, and the registration
 * functions at the end publish the members and Blueprint functions by name.
 */
#include "SMTextGraphProperty.h"

#include "SMExtendedGraphPropertyHelpers.h"
#include "UObject/PropertyTypes.h"

const void* SMText::ResultType()
{
	// The address is the identity, not the value: the static exists once, so each call returns the
	// same pointer and two result types can be matched by comparing pointers.
	static const char Tag = 0;
	return &Tag;
}

void FSMTextGraphProperty_Runtime::SetResult(const void* Value)
{
	// The cast is unchecked, so Value must point to an FText, as a matching GetResultType implies.
	// Null keeps the previous text.
	if (Value)
		Result = *static_cast<const FText*>(Value);
}

void FSMTextGraphProperty::SetResult(const void* Value)
{
	if (Value)
		Result = *static_cast<const FText*>(Value);
}

void USMExtendedGraphPropertyHelpers::BreakTextGraphProperty(const FSMTextGraphProperty& GraphProperty, FText& Result)
{
	Result = EvaluateTextGraphProperty(&GraphProperty);
}

FText USMExtendedGraphPropertyHelpers::EvaluateTextGraphProperty(const FSMTextGraphProperty* GraphProperty)
{
	// Takes the place of a null property: nothing is bound or linked to it, so Execute leaves its
	// Result at the empty text it was constructed with.
	FSMTextGraphProperty Default;
	// Evaluated in place: the caller's property (or its copy in a parameter block) keeps the result.
	FSMTextGraphProperty& Property = GraphProperty ? const_cast<FSMTextGraphProperty&>(*GraphProperty) : Default;
	Property.Execute();
	return Property.Result;
}

FText USMExtendedGraphPropertyHelpers::ObjectToText(UObject* InObject, const FName InFunctionName)
{
	UFunction* Function = InObject ? InObject->FindFunction(InFunctionName) : nullptr;
	// The count includes a return value, so a function returning FText without arguments has one
	// parameter, just like one with a single FText& argument.
	if (!Function || Function->NumParms() != 1)
		return FText::GetEmpty();
	// Only a function that writes one text is called with a text-sized block: any other parameter would be read
	// and written with the wrong layout.
	const FProperty* Param = Function->GetParams()[0];
	// A const FText& can carry the out flag although it is an input, so const parameters are
	// excluded separately.
	const bool bTextOut = CastField<FTextProperty>(Param) && Param->HasAnyPropertyFlags(CPF_OutParm | CPF_ReturnParm) &&
	                      !Param->HasAnyPropertyFlags(CPF_ConstParm);
	// The parameter has to start at offset 0 and fill the whole block, because the address of a
	// lone FText is passed as that block below.
	if (!bTextOut || Param->GetOffset() != 0 || Function->GetParmsSize() != int32(sizeof(FText)))
		return FText::GetEmpty();
	FText Text;
	// Text serves as the parameter block itself. It is constructed beforehand, so the function
	// assigns to a live FText and no result has to be copied out afterwards.
	InObject->ProcessEvent(Function, &Text);
	return Text;
}

// ---- reflection ----

void RegisterStructMembers(TStructBuilder<FSMTextSerializer>& B)
{
	B.Property("ToTextDynamicFunctionName", &FSMTextSerializer::ToTextDynamicFunctionName, CPF_Edit);
	B.Property("ToTextFunctionNames", &FSMTextSerializer::ToTextFunctionNames, CPF_Edit);
}

void RegisterStructMembers(TStructBuilder<FSMNodeWidgetInfo>& B) {}

void RegisterStructMembers(TStructBuilder<FSMTextDisplayWidgetInfo>& B)
{
	B.Super<FSMNodeWidgetInfo>();
}

void RegisterStructMembers(TStructBuilder<FSMTextNodeWidgetInfo>& B)
{
	B.Super<FSMTextDisplayWidgetInfo>();
	B.Property("EditableTextStyle", &FSMTextNodeWidgetInfo::EditableTextStyle, CPF_Edit);
	B.Property("WrapTextAt", &FSMTextNodeWidgetInfo::WrapTextAt, CPF_Edit);
}

void RegisterStructMembers(TStructBuilder<FSMTextNodeRichTextInfo>& B)
{
	B.Property("RichTextStyleSet", &FSMTextNodeRichTextInfo::RichTextStyleSet, CPF_Edit);
	B.Property("RichTextDecoratorClasses", &FSMTextNodeRichTextInfo::RichTextDecoratorClasses, CPF_Edit);
}

void RegisterStructMembers(TStructBuilder<FSMTextGraphProperty_Runtime>& B)
{
	B.Super<FSMGraphProperty_Base_Runtime>();
	B.Property("Result", &FSMTextGraphProperty_Runtime::Result, CPF_BlueprintVisible);
	B.Property("TextSerializer", &FSMTextGraphProperty_Runtime::TextSerializer);
}

void RegisterStructMembers(TStructBuilder<FSMTextGraphProperty>& B)
{
	B.Super<FSMGraphProperty_Base>();
	B.Property("Result", &FSMTextGraphProperty::Result, CPF_Edit | CPF_BlueprintVisible);
	B.Property("TextSerializer", &FSMTextGraphProperty::TextSerializer);
	B.Property("WidgetInfo", &FSMTextGraphProperty::WidgetInfo, CPF_Edit);
	B.Property("RichTextInfo", &FSMTextGraphProperty::RichTextInfo, CPF_Edit);
}

void USMExtendedGraphPropertyHelpers::RegisterReflection(TClassBuilder<USMExtendedGraphPropertyHelpers>& B)
{
	constexpr EFunctionFlags Pure = FUNC_BlueprintCallable | FUNC_BlueprintPure;
	B.Function("BreakTextGraphProperty", &USMExtendedGraphPropertyHelpers::BreakTextGraphProperty, Pure,
	           {"GraphProperty", "Result"});
	B.Function("ObjectToText", &USMExtendedGraphPropertyHelpers::ObjectToText, Pure, {"InObject", "InFunctionName"});
}

IMPLEMENT_CLASS(USMExtendedGraphPropertyHelpers, SMExtendedRuntime)
