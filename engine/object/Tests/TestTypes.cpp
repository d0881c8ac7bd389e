/*
 * Connects the shared object fixtures to reflection: implements their classes and lists the
 * properties, functions and events that can be found by name. UTestObject covers a wide range of
 * property kinds, with flags on a few. UGCProbe lists the references that can be found through
 * properties, while its NativeRef is reported in code. UTestChild, UTestAbstract, UTestImplementer
 * and UTestOwner register inline in the header instead.
 */
#include "TestTypes.h"

IMPLEMENT_CLASS(UTestInterface, ObjectTests)
IMPLEMENT_CLASS(UTestObject, ObjectTests)
IMPLEMENT_CLASS(UTestChild, ObjectTests)
IMPLEMENT_CLASS(UTestAbstract, ObjectTests)
IMPLEMENT_CLASS(UTestImplementer, ObjectTests)
IMPLEMENT_CLASS(UGCProbe, ObjectTests)
IMPLEMENT_CLASS(UNetProbe, ObjectTests)
IMPLEMENT_CLASS(UTestOwner, ObjectTests)

void RegisterStructMembers(TStructBuilder<FTestVector>& B)
{
	B.Property("X", &FTestVector::X);
	B.Property("Y", &FTestVector::Y);
	B.Property("Z", &FTestVector::Z);
}

void RegisterStructMembers(TStructBuilder<FTestInner>& B)
{
	B.Property("Value", &FTestInner::Value);
	B.Property("Ref", &FTestInner::Ref);
}

void RegisterStructMembers(TStructBuilder<FTestDerivedStruct>& B)
{
	// Names the base struct, which has its own table with Value and Ref, so only Label is listed
	// here.
	B.Super<FTestInner>();
	B.Property("Label", &FTestDerivedStruct::Label);
}

void UTestObject::RegisterReflection(TClassBuilder<UTestObject>& B)
{
	B.Property("bFlag", &UTestObject::bFlag, CPF_Edit | CPF_SaveGame);
	B.Property("Int8Value", &UTestObject::Int8Value);
	B.Property("Int16Value", &UTestObject::Int16Value);
	B.Property("IntValue", &UTestObject::IntValue, CPF_SaveGame);
	B.Property("Int64Value", &UTestObject::Int64Value);
	B.Property("ByteValue", &UTestObject::ByteValue);
	B.Property("UInt16Value", &UTestObject::UInt16Value);
	B.Property("UInt32Value", &UTestObject::UInt32Value);
	B.Property("UInt64Value", &UTestObject::UInt64Value);
	B.Property("FloatValue", &UTestObject::FloatValue);
	B.Property("DoubleValue", &UTestObject::DoubleValue);
	B.Property("ByteEnum", &UTestObject::ByteEnum);
	B.Property("EnumClass", &UTestObject::EnumClass);
	B.Property("NameValue", &UTestObject::NameValue);
	B.Property("StrValue", &UTestObject::StrValue);
	B.Property("TextValue", &UTestObject::TextValue);
	B.Property("Vector", &UTestObject::Vector);
	B.Property("Inner", &UTestObject::Inner);
	B.Property("Derived", &UTestObject::Derived);
	B.Property("Guid", &UTestObject::Guid);
	B.Property("Ints", &UTestObject::Ints);
	B.Property("Inners", &UTestObject::Inners);
	B.Property("Scores", &UTestObject::Scores);
	B.Property("Tags", &UTestObject::Tags);
	B.Property("ObjectRef", &UTestObject::ObjectRef);
	B.Property("TypedRef", &UTestObject::TypedRef);
	B.Property("WeakRef", &UTestObject::WeakRef);
	B.Property("SoftRef", &UTestObject::SoftRef);
	B.Property("SoftClassRef", &UTestObject::SoftClassRef);
	B.Property("SoftPath", &UTestObject::SoftPath);
	B.Property("SoftClassPath", &UTestObject::SoftClassPath);
	B.Property("AnyClass", &UTestObject::AnyClass);
	B.Property("SubClass", &UTestObject::SubClass);
	B.Property("Interface", &UTestObject::Interface);
	B.Property("Delegate", &UTestObject::Delegate);
	B.Property("Multicast", &UTestObject::Multicast);
	B.Property("Fixed", &UTestObject::Fixed);
	B.Property("OldValue", &UTestObject::OldValue, CPF_Deprecated);
	B.Property("TransientValue", &UTestObject::TransientValue, CPF_Transient);

	// The parameter names are given by hand, in signature order, because a C++ member pointer
	// doesn't carry them.
	B.Function("Add", &UTestObject::Add, FUNC_BlueprintCallable, {"A", "B"});
	B.Function("Fill", &UTestObject::Fill, FUNC_BlueprintCallable, {"Out", "Count"});
	// Binds Ping_Implementation and not Ping: Ping itself calls the function named "Ping", so
	// binding it would make the call come back to itself.
	B.NativeEvent("Ping", &UTestObject::Ping_Implementation, {"N"});
	// Only a signature, as there is no native body to bind; UTestObject::CanAct just calls the
	// event by name.
	B.ImplementableEvent<bool(int32)>("CanAct", {"Level"});
}

void UGCProbe::RegisterReflection(TClassBuilder<UGCProbe>& B)
{
	B.Property("Ref", &UGCProbe::Ref);
	B.Property("Inner", &UGCProbe::Inner);
	B.Property("Array", &UGCProbe::Array);
	B.Property("Map", &UGCProbe::Map);
	// Holds objects as keys, where Map holds them as values, so references on both sides of a map
	// are covered.
	B.Property("KeyMap", &UGCProbe::KeyMap);
	// Registered like the others, but a weak pointer doesn't keep its target alive.
	B.Property("Weak", &UGCProbe::Weak);
}
