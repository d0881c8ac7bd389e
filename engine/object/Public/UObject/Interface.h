// UInterface: the object-side class of an interface. The native side is an I-class declaring
// DECLARE_INTERFACE(IMyInterface, UMyInterface); objects implement it by deriving from the I-class and listing it
// with TClassBuilder::Interface, or (script classes) by declaring it only.
#pragma once

#include "UObject/FunctionCall.h"

class UInterface : public UObject
{
	DECLARE_CLASS(UInterface, UObject)
	static void RegisterReflection(TClassBuilder<UInterface>& B) { B.ClassFlags(CLASS_Interface | CLASS_Abstract); }
};

#define DECLARE_INTERFACE(TInterface, TUClass)                                                                         \
public:                                                                                                                \
	using UClassType = TUClass;                                                                                        \
	virtual ~TInterface() = default;                                                                                   \
	static UClass* UClassStatic()                                                                                      \
	{                                                                                                                  \
		return TUClass::StaticClass();                                                                                 \
	}

// Interface-event dispatch: when the object's class has a function called Name with a body (a script class that
// implements the event), it runs through process-event with a parameter block (out parameters come back);
// otherwise the native virtual runs through the interface address. Safe from any thread.
template <typename R = void, typename I, typename... P, typename... ArgTypes>
R ExecuteInterfaceEvent(UObject* Object, FName Name, R (I::*Native)(P...), ArgTypes&&... Args)
{
	if (!Object)
		return R();
	UFunction* Function = Object->FindFunction(Name);
	I* Native_ = Cast<I>(Object);
	if (Function && (Function->HasBody() || !Native_))
		return CallFunction<R>(Object, Function, std::forward<ArgTypes>(Args)...);
	if (Native_)
		return (Native_->*Native)(std::forward<ArgTypes>(Args)...);
	return R();
}
