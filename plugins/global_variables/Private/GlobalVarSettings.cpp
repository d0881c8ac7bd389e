/*
 * Exposes the project's default global variables as editable lists in the game configuration. One
 * macro registers the Value and Key members of each entry struct, and the class then registers one
 * list per struct. UGlobalVarHandler::Initialize reads these lists from the class default object
 * and passes each entry to the matching setter.
 */
#include "GlobalVarSettings.h"

IMPLEMENT_CLASS(UGlobalVarSettings, GlobalVarSystem)

#define GLOBALVAR_DEFAULT_STRUCT(Struct)                                                                               \
	void RegisterStructMembers(TStructBuilder<Struct>& B)                                                              \
	{                                                                                                                  \
		B.Property("Value", &Struct::Value, CPF_Edit | CPF_BlueprintVisible);                                          \
		B.Property("Key", &Struct::Key, CPF_Edit | CPF_BlueprintVisible);                                              \
	}
GLOBALVAR_DEFAULT_STRUCT(FGvsDefaultBoolean)
GLOBALVAR_DEFAULT_STRUCT(FGvsDefaultInt)
GLOBALVAR_DEFAULT_STRUCT(FGvsDefaultFloat)
GLOBALVAR_DEFAULT_STRUCT(FGvsDefaultVector)
GLOBALVAR_DEFAULT_STRUCT(FGvsDefaultRotator)
GLOBALVAR_DEFAULT_STRUCT(FGvsDefaultName)
GLOBALVAR_DEFAULT_STRUCT(FGvsDefaultString)
GLOBALVAR_DEFAULT_STRUCT(FGvsDefaultText)
GLOBALVAR_DEFAULT_STRUCT(FGvsDefaultClass)
#undef GLOBALVAR_DEFAULT_STRUCT

void UGlobalVarSettings::RegisterReflection(TClassBuilder<UGlobalVarSettings>& B)
{
	// Project defaults live in the game configuration's default file.
	B.Config("Game", true);
	// The property name is also the key in the ini, so renaming a list drops the values already
	// saved under the old name. A new list needs its entry struct above and its own loop in
	// Initialize.
	B.Property("DefaultBooleans", &UGlobalVarSettings::DefaultBooleans, CPF_Edit | CPF_Config);
	B.Property("DefaultInts", &UGlobalVarSettings::DefaultInts, CPF_Edit | CPF_Config);
	B.Property("DefaultFloats", &UGlobalVarSettings::DefaultFloats, CPF_Edit | CPF_Config);
	B.Property("DefaultVectors", &UGlobalVarSettings::DefaultVectors, CPF_Edit | CPF_Config);
	B.Property("DefaultRotators", &UGlobalVarSettings::DefaultRotators, CPF_Edit | CPF_Config);
	B.Property("DefaultNames", &UGlobalVarSettings::DefaultNames, CPF_Edit | CPF_Config);
	B.Property("DefaultStrings", &UGlobalVarSettings::DefaultStrings, CPF_Edit | CPF_Config);
	B.Property("DefaultTexts", &UGlobalVarSettings::DefaultTexts, CPF_Edit | CPF_Config);
	// Byte, object, actor, tag and the two soft kinds have no list, so they get no defaults from
	// the settings.
	B.Property("DefaultClasses", &UGlobalVarSettings::DefaultClasses, CPF_Edit | CPF_Config);
}
