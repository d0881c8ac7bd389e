// EClearKeyType: the fifteen value kinds of the global-variable store; names the kind in ClearKey and in the
// change event.
#pragma once

#include "UObject/ClassBuilder.h"

enum class EClearKeyType : uint8
{
	Bool,
	Float,
	Int,
	Byte,
	Vector,
	Rotator,
	Name,
	String,
	Text,
	Class,
	Object,
	Actor,
	Tag,
	SoftPointer,
	SoftClass,
};
DECLARE_ENUM(EClearKeyType, GlobalVarSystem, {"Bool", EClearKeyType::Bool}, {"Float", EClearKeyType::Float},
             {"Int", EClearKeyType::Int}, {"Byte", EClearKeyType::Byte}, {"Vector", EClearKeyType::Vector},
             {"Rotator", EClearKeyType::Rotator}, {"Name", EClearKeyType::Name}, {"String", EClearKeyType::String},
             {"Text", EClearKeyType::Text}, {"Class", EClearKeyType::Class}, {"Object", EClearKeyType::Object},
             {"Actor", EClearKeyType::Actor}, {"Tag", EClearKeyType::Tag}, {"SoftPointer", EClearKeyType::SoftPointer},
             {"SoftClass", EClearKeyType::SoftClass})
