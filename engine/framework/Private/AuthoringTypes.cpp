// Reflection of the authoring-only types that run-time data carries.
#include "Components/RichTextBlockDecorator.h"
#include "EdGraph/EdGraphPinType.h"
#include "Engine/DataTable.h"
#include "Engine/MemberReference.h"
#include "Styling/InlineEditableTextBlockStyle.h"

// The builder's template argument selects the overload, so each struct supplies its own
// RegisterStructMembers. Each entry pairs a text name with a member pointer: renaming a field
// breaks the build here, while the text name has to be changed by hand.
IMPLEMENT_STRUCT(FEdGraphPinType, Engine)
void RegisterStructMembers(TStructBuilder<FEdGraphPinType>& B)
{
	B.Property("PinCategory", &FEdGraphPinType::PinCategory);
	B.Property("PinSubCategory", &FEdGraphPinType::PinSubCategory);
	B.Property("PinSubCategoryObject", &FEdGraphPinType::PinSubCategoryObject);
	B.Property("bIsReference", &FEdGraphPinType::bIsReference);
	B.Property("bIsConst", &FEdGraphPinType::bIsConst);
}

IMPLEMENT_STRUCT(FMemberReference, Engine)
void RegisterStructMembers(TStructBuilder<FMemberReference>& B)
{
	B.Property("MemberParent", &FMemberReference::MemberParent);
	B.Property("MemberName", &FMemberReference::MemberName);
}

// Looks the property up by name on each call and keeps no result. A null parent or a None name
// gives null, so callers must test what they get.
FProperty* FMemberReference::ResolveMemberProperty() const
{
	return MemberParent && !MemberName.IsNone() ? MemberParent->FindPropertyByName(MemberName) : nullptr;
}

IMPLEMENT_STRUCT(FInlineEditableTextBlockStyle, Engine)
void RegisterStructMembers(TStructBuilder<FInlineEditableTextBlockStyle>& B)
{
	B.Property("FontName", &FInlineEditableTextBlockStyle::FontName);
	B.Property("FontSize", &FInlineEditableTextBlockStyle::FontSize);
	B.Property("ColorAndOpacity", &FInlineEditableTextBlockStyle::ColorAndOpacity);
}

// These two classes are registered without listing properties.
IMPLEMENT_CLASS(UDataTable, Engine)
IMPLEMENT_CLASS(URichTextBlockDecorator, Engine)
