// Text graph properties: a graph property whose value is a text, in its run-time form and in the form node
// classes declare (which also carries display settings for the authoring tools).
#pragma once

#include "Components/RichTextBlockDecorator.h"
#include "Core/Text.h"
#include "Engine/DataTable.h"
#include "SMGraphProperty.h"
#include "Styling/InlineEditableTextBlockStyle.h"
#include "UObject/SubclassOf.h"

// Settings of the compiled text graphs: which functions turn objects into text.
struct FSMTextSerializer
{
	FName ToTextDynamicFunctionName;
	TArray<FName> ToTextFunctionNames;
};
DECLARE_STRUCT(FSMTextSerializer, SMExtendedRuntime)

struct FSMNodeWidgetInfo
{
	virtual ~FSMNodeWidgetInfo() = default;
};
DECLARE_STRUCT(FSMNodeWidgetInfo, SMExtendedRuntime)

struct FSMTextDisplayWidgetInfo : FSMNodeWidgetInfo
{
};
DECLARE_STRUCT(FSMTextDisplayWidgetInfo, SMExtendedRuntime)

struct FSMTextNodeWidgetInfo : FSMTextDisplayWidgetInfo
{
	FInlineEditableTextBlockStyle EditableTextStyle;
	float WrapTextAt = 0.f;
};
DECLARE_STRUCT(FSMTextNodeWidgetInfo, SMExtendedRuntime)

struct FSMTextNodeRichTextInfo
{
	UDataTable* RichTextStyleSet = nullptr;
	TArray<TSubclassOf<URichTextBlockDecorator>> RichTextDecoratorClasses;
};
DECLARE_STRUCT(FSMTextNodeRichTextInfo, SMExtendedRuntime)

namespace SMText
{
// The result type both text forms share, so either links to the other.
const void* ResultType();
} // namespace SMText

struct FSMTextGraphProperty_Runtime : FSMGraphProperty_Base_Runtime
{
	const void* GetResult() const override { return &Result; }
	void SetResult(const void* Value) override;
	const void* GetResultType() const override { return SMText::ResultType(); }

	FText Result;
	FSMTextSerializer TextSerializer;
};
DECLARE_STRUCT(FSMTextGraphProperty_Runtime, SMExtendedRuntime)

struct FSMTextGraphProperty : FSMGraphProperty_Base
{
	const void* GetResult() const override { return &Result; }
	void SetResult(const void* Value) override;
	FName GetResultPropertyName() const override { return "Result"; }
	const void* GetResultType() const override { return SMText::ResultType(); }
	bool HasVariableName() const override { return false; }
	bool QueryTypeCapability() const override { return true; }

	FText Result;
	FSMTextSerializer TextSerializer;
	FSMTextNodeWidgetInfo WidgetInfo;
	FSMTextNodeRichTextInfo RichTextInfo;
};
DECLARE_STRUCT(FSMTextGraphProperty, SMExtendedRuntime)
