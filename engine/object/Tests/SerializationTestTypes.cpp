/*
 * Gives the serialisation, duplication and config fixtures their property tables: the register
 * functions hand a builder the name, member pointer and flags of the members that reflection
 * should see. A member left out, such as NativeOnly or the counters of UDupNode, stays plain C++
 * data. The flags set up the cases to test: save-game, transient, duplicate-transient and config.
 * ULayoutA and ULayoutB register overlapping names with other types and another order, so that
 * bytes written by one can be read by the other.
 */
#include "SerializationTestTypes.h"

IMPLEMENT_CLASS(USerialObject, ObjectTests)
IMPLEMENT_CLASS(ULayoutA, ObjectTests)
IMPLEMENT_CLASS(ULayoutB, ObjectTests)
IMPLEMENT_CLASS(UVectorHolder, ObjectTests)

void RegisterStructMembers(TStructBuilder<FSaveInner>& B)
{
	B.Property("Score", &FSaveInner::Score, CPF_SaveGame);
	// Goes without CPF_SaveGame between two flagged members, so a save-game pass over the struct
	// has a gap in the middle.
	B.Property("Label", &FSaveInner::Label);
	B.Property("Position", &FSaveInner::Position, CPF_SaveGame);
}

void USerialObject::RegisterReflection(TClassBuilder<USerialObject>& B)
{
	B.Property("bSaved", &USerialObject::bSaved, CPF_SaveGame);
	B.Property("SavedInt", &USerialObject::SavedInt, CPF_SaveGame);
	B.Property("PlainFloat", &USerialObject::PlainFloat);
	B.Property("Str", &USerialObject::Str, CPF_SaveGame);
	B.Property("Name", &USerialObject::Name);
	B.Property("Text", &USerialObject::Text);
	B.Property("ByteEnum", &USerialObject::ByteEnum, CPF_SaveGame);
	B.Property("EnumClass", &USerialObject::EnumClass);
	B.Property("Location", &USerialObject::Location, CPF_SaveGame);
	B.Property("Rotation", &USerialObject::Rotation);
	B.Property("Transform", &USerialObject::Transform);
	B.Property("Guid", &USerialObject::Guid);
	B.Property("Time", &USerialObject::Time);
	B.Property("Tag", &USerialObject::Tag);
	B.Property("TagSet", &USerialObject::TagSet);
	// The flag here covers the struct as a whole; inside it, Score and Position carry their own
	// and Label has none.
	B.Property("Inner", &USerialObject::Inner, CPF_SaveGame);
	B.Property("Ints", &USerialObject::Ints, CPF_SaveGame);
	B.Property("Bools", &USerialObject::Bools);
	B.Property("Inners", &USerialObject::Inners);
	B.Property("Map", &USerialObject::Map, CPF_SaveGame);
	B.Property("StructMap", &USerialObject::StructMap);
	B.Property("Set", &USerialObject::Set);
	B.Property("Ref", &USerialObject::Ref, CPF_SaveGame);
	B.Property("TypedRef", &USerialObject::TypedRef);
	B.Property("Weak", &USerialObject::Weak);
	B.Property("Soft", &USerialObject::Soft);
	B.Property("ClassRef", &USerialObject::ClassRef);
	// An int32[2] registered under one name for both elements.
	B.Property("Fixed", &USerialObject::Fixed);
	// Transient and duplicate-transient sit on separate members, so a test can tell which of the
	// two an operation obeys.
	B.Property("TransientInt", &USerialObject::TransientInt, CPF_Transient);
	B.Property("DupTransientInt", &USerialObject::DupTransientInt, CPF_DuplicateTransient);
}

void ULayoutA::RegisterReflection(TClassBuilder<ULayoutA>& B)
{
	B.Property("Kept", &ULayoutA::Kept);
	B.Property("Removed", &ULayoutA::Removed);
	B.Property("Retyped", &ULayoutA::Retyped);
	B.Property("Items", &ULayoutA::Items);
	B.Property("Record", &ULayoutA::Record);
	B.Property("Mode", &ULayoutA::Mode);
	B.Property("Last", &ULayoutA::Last);
}

void ULayoutB::RegisterReflection(TClassBuilder<ULayoutB>& B)
{
	// First here but last in ULayoutA, so neither class meets the other's members in its own
	// order.
	B.Property("Last", &ULayoutB::Last);
	// An int32 here and a float in ULayoutA. The default of -1 lets a test tell an untouched
	// member from one that was read as 0.
	B.Property("Retyped", &ULayoutB::Retyped);
	B.Property("Items", &ULayoutB::Items);
	// FTestInner and ULayoutA's FSaveInner have no registered member name in common.
	B.Property("Record", &ULayoutB::Record);
	B.Property("Mode", &ULayoutB::Mode);
	B.Property("Added", &ULayoutB::Added);
	B.Property("KEPT", &ULayoutB::KEPT);
}

IMPLEMENT_CLASS(UDupNode, ObjectTests)
IMPLEMENT_CLASS(UDupOwner, ObjectTests)

void UDupNode::RegisterReflection(TClassBuilder<UDupNode>& B)
{
	B.Property("Value", &UDupNode::Value);
	B.Property("Child", &UDupNode::Child);
	B.Property("Sibling", &UDupNode::Sibling);
	B.Property("Outside", &UDupNode::Outside);
	// The only flagged member of the node, set against Value, which is the same type without the
	// flag.
	B.Property("DupTransient", &UDupNode::DupTransient, CPF_DuplicateTransient);
}

IMPLEMENT_CLASS(UTestSettings, ObjectTests)
IMPLEMENT_CLASS(UTestUserConfig, ObjectTests)
IMPLEMENT_CLASS(UThreadSettings, ObjectTests)

void RegisterStructMembers(TStructBuilder<FTestBoolEntry>& B)
{
	B.Property("Value", &FTestBoolEntry::Value);
	B.Property("Key", &FTestBoolEntry::Key);
}

void UTestSettings::RegisterReflection(TClassBuilder<UTestSettings>& B)
{
	B.Config("Game", true);
	// CPF_Config is given member by member; naming a config for the class doesn't flag them.
	B.Property("bEnabled", &UTestSettings::bEnabled, CPF_Config);
	B.Property("Count", &UTestSettings::Count, CPF_Config);
	B.Property("Big", &UTestSettings::Big, CPF_Config);
	B.Property("Ratio", &UTestSettings::Ratio, CPF_Config);
	B.Property("Mode", &UTestSettings::Mode, CPF_Config);
	B.Property("UserName", &UTestSettings::UserName, CPF_Config);
	B.Property("Label", &UTestSettings::Label, CPF_Config);
	B.Property("Title", &UTestSettings::Title, CPF_Config);
	B.Property("Invariant", &UTestSettings::Invariant, CPF_Config);
	B.Property("NodeClass", &UTestSettings::NodeClass, CPF_Config);
	B.Property("ClassRef", &UTestSettings::ClassRef, CPF_Config);
	B.Property("Classes", &UTestSettings::Classes, CPF_Config);
	B.Property("DefaultBooleans", &UTestSettings::DefaultBooleans, CPF_Config);
	B.Property("Names", &UTestSettings::Names, CPF_Config);
	B.Property("Offset", &UTestSettings::Offset, CPF_Config);
	B.Property("Turn", &UTestSettings::Turn, CPF_Config);
	// Left without CPF_Config on purpose, as the contrast to the members above.
	B.Property("NotConfig", &UTestSettings::NotConfig);
}

void UTestUserConfig::RegisterReflection(TClassBuilder<UTestUserConfig>& B)
{
	B.Config("QvlUser");
	B.Property("CurrentSaveUserName", &UTestUserConfig::CurrentSaveUserName, CPF_Config);
	B.Property("Slot", &UTestUserConfig::Slot, CPF_Config);
}

void UThreadSettings::RegisterReflection(TClassBuilder<UThreadSettings>& B)
{
	B.Config("Engine", true);
	B.Property("Value", &UThreadSettings::Value, CPF_Config);
}
